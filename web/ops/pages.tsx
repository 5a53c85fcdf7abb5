// Which page the route opens.
import { AnnouncementsPage } from "./Announcements";
import { ApprovalsPage } from "./Approvals";
import { CompanyDetail, CompanyList } from "./Companies";
import { AccountsPage, ActionLogPage, AiPendingPage, ErrorsPage, FeedbackPage } from "./Monitoring";
import type { OperatorIdentity } from "./OpsApi";
import { OverviewPage } from "./Overview";
import { PricingPage } from "./Pricing";
import type { OpsRoute } from "./route";
import { OpsSettingsPage } from "./Settings";

export function OpsPage({ me, route, onChanged }: { me: OperatorIdentity; route: OpsRoute; onChanged: () => void }) {
  switch (route.page) {
    case "orgs":
      return route.slug ? <CompanyDetail me={me} slug={route.slug} /> : <CompanyList route={route} />;
    case "requests":
      return <ApprovalsPage me={me} onChanged={onChanged} />;
    case "pending":
      return <AiPendingPage onChanged={onChanged} />;
    case "announce":
      return <AnnouncementsPage me={me} />;
    case "pricing":
      return <PricingPage me={me} />;
    case "errors":
      return <ErrorsPage />;
    case "feedback":
      return <FeedbackPage />;
    case "users":
      return <AccountsPage me={me} />;
    case "audit":
      return <ActionLogPage />;
    case "settings":
      return <OpsSettingsPage me={me} />;
    default:
      return <OverviewPage me={me} />;
  }
}
