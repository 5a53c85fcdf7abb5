// Stand-in for the settings pane until that page lands; the layout loads it lazily.

import { Pending } from "./Pending";

export default function SettingsPane({ page, onBack }: { page: string; section?: string; onBack?: () => void }) {
  return <Pending title={page} onBack={onBack} />;
}
