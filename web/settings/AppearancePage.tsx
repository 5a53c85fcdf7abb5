export default function AppearancePage(_: { onBack?: () => void }) { return null; }
