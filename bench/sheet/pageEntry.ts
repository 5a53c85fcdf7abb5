// What the benchmark page needs: the codec and the import page's e-mail matching.
export * from "../../web/admin/SheetCodec";
export { matchEmails } from "../../web/admin/importModel";
