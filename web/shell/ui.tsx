// The shared kit, one import for every view: hooks over the route, the chat core and the viewport,
// texts, avatars and people, the basic components, and toasts with the empty, loading and error states.
import "./theme.css";

export * from "./uiHooks";
export { MOBILE_QUERY, useIsMobile } from "./viewport";
export * from "./uiText";
export * from "./uiPeople";
export * from "./uiControls";
export { TOAST_MS, bindToaster, toast, type ToastAction, type ToastMessage, type ToastTone } from "./toast";
export * from "./uiFeedback";
