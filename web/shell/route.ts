// The URL fragment is the route; these helpers read it for the root, the main application and sign-in.
import { useSyncExternalStore } from "react";

// Every route a sign-in screen links to is here, so that it also leads there once the main application is mounted.
const ONBOARDING = new Set(["join", "create", "signin", "onboard", "o", "auth", "welcome", "password"]);

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

/** Segments of a fragment (default: the current one), URI-decoded, empty ones dropped. */
export function routeSegments(hash: string = location.hash): string[] {
  const body = hash.startsWith("#/") ? hash.slice(2) : hash.startsWith("#") ? hash.slice(1) : hash;
  return body
    .split("/")
    .filter((part) => part !== "")
    .map(decode);
}

// Screens holding work that is not stored yet: each gives the question to ask before the route
// changes, or null when leaving is fine.
const leaveChecks = new Set<() => string | null>();

/** Asks before the route leaves while `check` gives a question; a refused leave keeps the old route. */
export function guardLeave(check: () => string | null): () => void {
  leaveChecks.add(check);
  return () => leaveChecks.delete(check);
}

// Registered when this module loads, so it runs before every route listener (which may unmount the
// screen that asks).
if (typeof window !== "undefined")
  window.addEventListener(
    "hashchange",
    (e) => {
      for (const check of leaveChecks) {
        const question = check();
        if (question === null || window.confirm(question)) continue;
        e.stopImmediatePropagation();
        history.replaceState(history.state, "", e.oldURL);
        return;
      }
    },
    true,
  );

export function subscribeRoute(listener: () => void): () => void {
  window.addEventListener("hashchange", listener);
  return () => window.removeEventListener("hashchange", listener);
}

export function routeSnapshot(): string {
  return location.hash;
}

export function isOnboardingRoute(hash: string = location.hash): boolean {
  return ONBOARDING.has(routeSegments(hash)[0] ?? "");
}

export function useOnboardingRoute(): boolean {
  return isOnboardingRoute(useSyncExternalStore(subscribeRoute, routeSnapshot));
}

/** The fragment of a chat route, with room and event ids escaped. */
export function chatRoute(roomId: string, eventId?: string): string {
  return "#/chat/" + encodeURIComponent(roomId) + (eventId ? "/" + encodeURIComponent(eventId) : "");
}
