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
