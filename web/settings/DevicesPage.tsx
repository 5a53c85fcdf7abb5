export default function DevicesPage(_: { onBack?: () => void }) { return null; }
