export default function AboutSection(_: { onBack?: () => void }) { return null; }
