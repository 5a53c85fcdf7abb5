// The front end's and the stand-in's layers: what may import what. scripts/test runs it from the top
// folder over web/ and devstack/src; .dependency-cruiser-known-violations.json lists violations let
// through for now (none today; regenerate it with --output-type baseline), so only new ones fail.
const FEATURES = "^web/(chat|ai|work|onboarding|settings|calls|drive|admin|ops)/";
module.exports = {
  forbidden: [
    {
      name: "no-cycles",
      comment: "A module never reaches itself through its imports.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "core-imports-no-feature",
      comment: "web/core is the bottom layer: the chat core knows no feature.",
      severity: "error",
      from: { path: "^web/core/" },
      to: { path: FEATURES },
    },
    {
      name: "kit-imports-no-feature",
      comment: "The kit (shell/ui and the components beside it) serves every feature and knows none.",
      severity: "error",
      from: { path: "^web/shell/(ui|uiHooks|uiText|uiPeople|uiControls|uiFeedback|dialogs|PeoplePicker|Attachments|RichText|Icons|ModalContent|settingsKit|i18n|route|names|platform|hello|mobile)[.]" },
      to: { path: FEATURES },
    },
    {
      name: "shell-reaches-features-through-the-list",
      comment:
        "The layout reaches features only through shell/features.ts and the slots (shell/feature.ts). " +
        "Still direct: the root's areas (sign-in, operator console), and the workspace rail's and the entry's use of the cloud session.",
      severity: "error",
      from: { path: "^web/shell/", pathNot: "^web/shell/(features?|Root|useWorkspaces|WorkspaceRail|index)[.]|[.]test[.]tsx?$" },
      to: { path: FEATURES },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "(node_modules|/dist/)" },
    tsPreCompilationDeps: true,
  },
};
