// The drive page; the layout loads it lazily.
export { default } from "../../drive/DrivePage";
