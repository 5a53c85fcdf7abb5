// Places the getting-started card above the conversation list's filter tabs.
import { lazy, Suspense } from "react";
import { slots } from "../chat/slots";

const GetStarted = lazy(() => import("./GetStarted"));

slots.listEntries.push(() => (
  <Suspense fallback={null}>
    <GetStarted variant="list" />
  </Suspense>
));
