// Registers favourites in the message menu, the login-alert body and the inline search results.
// Loaded with the main layout; the search results' module itself loads when first shown.
import { menuFeatures } from "./menuActions";
import { addFavorite, isFavorite, removeFavorite } from "./FavoritesStore";
import { renderLoginAlert } from "./LoginAlertCard";
import { slots } from "./slots";

menuFeatures.favorites = {
  has: (_room, event) => isFavorite(event),
  add: (room, event) => addFavorite(room, event),
  remove: (_room, event) => removeFavorite(event.getId() ?? ""),
};

// Tried before the plain kinds, so a genuine alert draws as its card.
slots.bodies.unshift(renderLoginAlert);
