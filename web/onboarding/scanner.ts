// Our stand-in for the mobile shell's barcode scanner: the native layer offers a `BarcodeScanner`
// plugin in `__DOVRASK_MOBILE__`; without it (desktop host, browsers) there is no scanner.
import { mobileShell } from "../shell/mobile";

export interface ScanOptions {
  hint: "QR_CODE";
  camera: "back";
  instruction: string;
}

export interface BarcodeScannerPlugin {
  /** Resolves with the text read, or with cancelled when the person closed the scanner. */
  scan(options: ScanOptions): Promise<{ text?: string; cancelled?: boolean }>;
}

export class ScanError extends Error {
  constructor(readonly kind: "permission" | "other", message: string) {
    super(message);
    this.name = "ScanError";
  }
}

export function barcodeScanner(): BarcodeScannerPlugin | undefined {
  const shell = mobileShell();
  const plugin = shell?.isNative ? (shell.plugins.BarcodeScanner as BarcodeScannerPlugin | undefined) : undefined;
  return plugin && typeof plugin.scan === "function" ? plugin : undefined;
}

/** The scanned text, or null when cancelled. */
export async function scanQr(instruction: string, plugin = barcodeScanner()): Promise<string | null> {
  if (!plugin) throw new ScanError("other", "no scanner");
  let result: { text?: string; cancelled?: boolean };
  try {
    result = await plugin.scan({ hint: "QR_CODE", camera: "back", instruction });
  } catch (err) {
    const text = String((err as { code?: unknown })?.code ?? "") + " " + (err instanceof Error ? err.message : String(err));
    throw new ScanError(/permission|denied/i.test(text) ? "permission" : "other", text.trim());
  }
  if (result.cancelled || !result.text) return null;
  return result.text;
}
