// The front end's copy of the host's configuration document, built in from the same file.
import document from "../../host/context/app_config.json";

export interface AppConfigDocument {
  identifier: string;
  productName: string;
  version: string;
  plugins: { updater: { endpoints: string[]; pubkey: string } };
  build: { updateHost: string; hostedSitesDomain: string; localSitesDomain: string; defaultHomeserver: string; cloudUrl: string };
}

export const AppConfigCopy: AppConfigDocument = document;

// The document as JSON text, for readers that parse it themselves.
export default JSON.stringify(AppConfigCopy);
