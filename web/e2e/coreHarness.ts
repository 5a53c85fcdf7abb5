// Puts the session layer on the page so a test can drive it in Chromium from an allowed origin.
import * as accounts from "../core/accounts";
import * as gateway from "../core/gateway";
import * as sessions from "../core/sessions";
import * as store from "../core/index";

const core = { accounts, gateway, sessions, store };
export type CoreWindow = { qevoCore: typeof core };

(window as unknown as CoreWindow).qevoCore = core;
