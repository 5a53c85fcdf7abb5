// Who calls a gateway route: the signed-in user, their organisation and its homeserver. Its own module,
// so the services need not import the gateway that routes to them.
import type { Homeserver } from "./homeserver";
import type { Org } from "./orgs";

export interface Caller {
  org: Org;
  hs: Homeserver;
  token: string;
  userId: string;
}
