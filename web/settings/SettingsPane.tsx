// The main pane of "#/me": the chosen personal page, the profile for anything unknown.
import { lazy, Suspense } from "react";

const ProfilePage = lazy(() => import("./ProfilePage"));
const AiSettingsPage = lazy(() => import("../ai/AiSettingsPage"));
const NotificationSettings = lazy(() => import("./NotificationSettings"));
const DevicesPage = lazy(() => import("./DevicesPage"));
const AppearancePage = lazy(() => import("./AppearancePage"));
const AboutSection = lazy(() => import("./AboutSection"));

export default function SettingsPane({ page, section, onBack }: { page: string; section?: string; onBack?: () => void }) {
  let body;
  if (page === "ai") body = <AiSettingsPage section={section} onBack={onBack} />;
  else if (page === "notify") body = <NotificationSettings onBack={onBack} />;
  else if (page === "devices") body = <DevicesPage onBack={onBack} />;
  else if (page === "appearance") body = <AppearancePage onBack={onBack} />;
  else if (page === "about") body = <AboutSection onBack={onBack} />;
  else body = <ProfilePage onBack={onBack} />;
  return <Suspense fallback={null}>{body}</Suspense>;
}
