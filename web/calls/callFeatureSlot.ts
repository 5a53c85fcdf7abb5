// The engine's way to the in-call features (local media, data messages) without importing them:
// they import the engine, so the calls feature hands their loader in here when it installs.
import type { RemoteParticipant } from "livekit-client";
import type { HostAction } from "./callApi";
import type { ActiveCall } from "./callStore";

export interface CallFeatureHooks {
  setMicEnabled(on: boolean): Promise<void>;
  setCameraEnabled(on: boolean): Promise<void>;
  setHandRaised(raised: boolean, toast?: string): Promise<void>;
  keepMeetingChat(mid: string, text: string): void;
  keepGuestChat(mid: string, sender: string, name: string, text: string): void;
  inviteToCall(users: string[]): Promise<void>;
  hostAction(action: HostAction, target?: string, name?: string): Promise<void>;
  endMeetingForAll(): Promise<void>;
  onData(call: ActiveCall, payload: Uint8Array, participant: RemoteParticipant | undefined, topic: string | undefined, fromServer: boolean): void;
}

let loader: (() => Promise<CallFeatureHooks>) | null = null;

export function setCallFeatureLoader(load: () => Promise<CallFeatureHooks>): void {
  loader = load;
}

export function callFeatures(): Promise<CallFeatureHooks> {
  return loader ? loader() : Promise.reject(new Error("the calls feature is not installed"));
}
