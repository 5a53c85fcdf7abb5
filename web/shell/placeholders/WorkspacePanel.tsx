// The workspaces panel of the Me menu lives with the directory.
export { WorkspacePanel } from "../../chat/WorkspacePanel";
