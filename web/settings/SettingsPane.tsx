// The main pane of "#/me": the chosen personal page, the profile for anything unknown.
import { lazy, Suspense } from "react";

const ProfilePage = lazy(() => import("./ProfilePage"));
const AiSettings = lazy(() => import("../shell/placeholders/AiSettings"));
const NotificationSettings = lazy(() => import("./NotificationSettings"));
const DevicesPage = lazy(() => import("./DevicesPage"));
const AppearancePage = lazy(() => import("./AppearancePage"));
const AboutSection = lazy(() => import("./AboutSection"));

export default function SettingsPane({ page, section, onBack }: { page: string; section?: string; onBack?: () => void }) {
  let body;
  if (page === "ai") body = <AiSettings section={section} onBack={onBack} />;
  else if (page === "notify") body = <NotificationSettings onBack={onBack} />;
  else if (page === "devices") body = <DevicesPage onBack={onBack} />;
  else if (page === "appearance") body = <AppearancePage onBack={onBack} />;
  else if (page === "about") body = <AboutSection onBack={onBack} />;
  else body = <ProfilePage onBack={onBack} />;
  return <Suspense fallback={null}>{body}</Suspense>;
}
