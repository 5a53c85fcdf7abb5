// What a feature folder adds to the layout, and how the layout installs it. Each folder exports one
// `Feature` from its feature module; web/shell/features.ts lists them in the order they install.
import type { ComponentType, ReactNode } from "react";
import { menuFeatures } from "../chat/actions/menuActions";
import { slots } from "../chat/slots";
import { driveSlots } from "../drive/driveSlots";

type Slots = typeof slots;
/** The chat places that hold several renderers. */
export type ListSlot = { [K in keyof Slots]: Slots[K] extends unknown[] ? K : never }[keyof Slots];
/** The chat places that hold one renderer. */
export type SingleSlot = Exclude<keyof Slots, ListSlot>;

/** A renderer with its precedence: lower ranks are tried (bodies) or drawn (the rest) first, whatever the order of installation. */
export type Ranked<T> = readonly [rank: number, entry: T];

/** A button of the navigation rail (desktop) and, with `tab`, of the tab bar (phones). */
export interface NavEntry {
  key: string;
  /** Place in the rail; lower first. */
  rank: number;
  /** Place in the tab bar; without it the entry is not a tab. */
  tab?: number;
  icon: () => ReactNode;
  label: () => string;
  badge?: () => number;
}

export interface Feature {
  name: string;
  /** Renderers for the chat places that hold several. */
  lists?: { [K in ListSlot]?: Array<Ranked<Slots[K][number]>> };
  /** The chat places that hold one renderer. */
  slots?: Partial<Pick<Slots, SingleSlot>>;
  /** Items of the message menu. */
  menu?: Partial<typeof menuFeatures>;
  /** The drive's places. */
  drive?: Partial<typeof driveSlots>;
  nav?: NavEntry[];
  /** Pages and layers the layout places, by name; loaded lazily by their feature. */
  pages?: Record<string, ComponentType<never>>;
  /** Work that runs once with the layout: the chat core's hooks, stores, notifiers. */
  start?: () => void;
  /** Runs each time a workspace's client is ready. */
  ready?: () => void;
}

const ranks = new Map<unknown, number>();
const installed = new Set<Feature>();

/** Installs the features in the given order (each once); list entries take their place by rank. */
export function installFeatures(features: readonly Feature[]): void {
  for (const feature of features) {
    if (installed.has(feature)) continue;
    installed.add(feature);
    for (const [name, entries] of Object.entries(feature.lists ?? {}) as Array<[ListSlot, Array<Ranked<unknown>>]>) {
      const list = slots[name] as unknown[];
      for (const [rank, entry] of entries) {
        ranks.set(entry, rank);
        const at = list.findIndex((other) => (ranks.get(other) ?? 0) > rank);
        list.splice(at < 0 ? list.length : at, 0, entry);
      }
    }
    Object.assign(slots, feature.slots);
    Object.assign(menuFeatures, feature.menu);
    Object.assign(driveSlots, feature.drive);
    feature.start?.();
  }
}

/** The navigation entries of the features, in rail order. */
export function navEntries(features: readonly Feature[]): NavEntry[] {
  return features.flatMap((f) => f.nav ?? []).sort((a, b) => a.rank - b.rank);
}
