// Places in the drive that the hosted-sites feature fills: the sites list, one site, the creation
// dialog and the site actions of the item menu. Until it registers them the drive shows no site entries.
import type { ReactNode } from "react";
import type { DriveItem } from "./DriveApi";

export const driveSlots = {
  /** The "All sites" pane (#/drive/sites). */
  sitesPage: null as null | (() => ReactNode),
  /** One site (#/drive/site/{slug}/...), drawn without the title bar. */
  sitePage: null as null | ((path: string[]) => ReactNode),
  /** The site creation dialog for a folder; navigate receives the app path the dialog wants to open. */
  createSite: null as null | ((folderId: string, navigate: (path: string) => void, close: () => void) => ReactNode),
  /** Downloads a document site's export (".docx") under a name. */
  exportSite: null as null | ((item: DriveItem) => Promise<void>),
  /** Copies a site into a folder and gives the new site's slug. */
  duplicateSite: null as null | ((item: DriveItem, folderId: string) => Promise<string>),
};
