// Registers favourites in the message menu, the login-alert body and the inline search results.
// Loaded with the main layout; the search results' module itself loads when first shown.
import { lazy, Suspense } from "react";
import { openDirect } from "../core/conversations";
import { routeSegments } from "../shell/route";
import { menuFeatures } from "./menuActions";
import { addFavorite, isFavorite, removeFavorite } from "./FavoritesStore";
import { renderLoginAlert } from "./LoginAlertCard";
import { slots } from "./slots";

const GlobalSearch = lazy(() => import("./GlobalSearch"));

menuFeatures.favorites = {
  has: (_room, event) => isFavorite(event),
  add: (room, event) => addFavorite(room, event),
  remove: (_room, event) => removeFavorite(event.getId() ?? ""),
};

// Tried before the plain kinds, so a genuine alert draws as its card.
slots.bodies.unshift(renderLoginAlert);

slots.searchResults = (query, open) => {
  const [s0, s1] = routeSegments();
  return (
    <Suspense fallback={null}>
      <GlobalSearch q={query} currentRoomId={s0 === "chat" && s1 ? s1 : undefined} onOpen={open}
        onOpenPerson={(userId) => void openDirect(userId).then((roomId) => open(roomId), () => undefined)} />
    </Suspense>
  );
};
