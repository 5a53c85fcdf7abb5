// Fills the chat pages' places for message actions, scheduling and voice messages.
import { ImageViewer } from "./ImageViewer";
import { ForwardDialog, ReadersDialog } from "./MessageDialogs";
import { HoverToolbar, MessageMenu, MessageSheet } from "./MessageMenu";
import { NightHint, ScheduleButton, ScheduledStrip } from "./ScheduledMessages";
import { slots } from "./slots";
import { VoiceSlot } from "./VoiceSlot";

slots.messageMenu = (event, room, at, close) => (at ? <MessageMenu event={event} room={room} at={at} close={close} /> : <MessageSheet event={event} room={room} close={close} />);
slots.toolbar = (event, room) => <HoverToolbar event={event} room={room} />;
slots.imageViewer = (room, images, start, locate, close) => <ImageViewer room={room} images={images} start={Math.max(0, images.indexOf(start))} onLocate={locate} onClose={close} />;
slots.readersDialog = (room, event, close) => <ReadersDialog room={room} event={event} close={close} />;
slots.forwardDialog = (event, done, close) => <ForwardDialog event={event} done={done} close={close} />;
slots.composerTop.push((room) => <ScheduledStrip room={room} />);
slots.scheduler = (room, ui) => ({ button: <ScheduleButton room={room} ui={ui} />, hint: <NightHint room={room} ui={ui} /> });
slots.voicePanel = (room, replyId, done) => <VoiceSlot kind="panel" room={room} replyId={replyId} done={done} />;
slots.holdToTalk = (room, replyId, sent) => <VoiceSlot kind="hold" room={room} replyId={replyId} done={(ok) => ok && sent()} />;
