// What the benchmark page runs: the switcher's and the search sections' ranking over plain records.
import { pinyin } from "pinyin-pro";
import { matchScore, pinyinConverter, setPinyinConverter } from "../../web/shell/names";
import { rankPeople, rankRooms, type SwitchRoom } from "../../web/chat/find/searchModel";

setPinyinConverter(pinyinConverter({ pinyin } as never));

interface Person {
  userId: string;
  name: string;
}

// The quick switcher: rooms, then people the rooms do not reach.
function switcher(rooms: SwitchRoom[], people: Person[], query: string, now: number) {
  const listed = rankRooms(rooms, query, now);
  const peers = new Set(listed.map((r) => r.peer).filter((p): p is string => Boolean(p)));
  return listed.length + rankPeople(people, query, peers).length;
}

// The search results' chats and contacts sections.
function sections(rooms: SwitchRoom[], people: Person[], query: string) {
  const chats = rooms.map((r) => ({ r, s: matchScore(query, r.title) })).filter((x) => x.s > 0).sort((a, b) => b.s - a.s);
  const chatPeers = new Set(chats.map((c) => c.r.peer).filter((p): p is string => Boolean(p)));
  const contacts = rankPeople(people, query, chatPeers, Infinity);
  return chats.length + contacts.length;
}

(window as unknown as { bench: unknown }).bench = { switcher, sections };
