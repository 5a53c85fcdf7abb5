// Stand-in for the workspaces panel of the Me menu until the directory work lands it.
export function WorkspacePanel() {
  return null;
}
