export default function NotificationSettings(_: { onBack?: () => void }) { return null; }
