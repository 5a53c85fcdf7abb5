// The microphone and camera buttons with their device menu: the list of each kind's devices, the
// one in use checked. Shared by the main window's call and the desktop's call window.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Room as LkRoom } from "livekit-client";
import { t } from "../shell/i18n";
import { CallIcon, type CallIconName } from "./CallIcons";
import { RoundButton, chip } from "./callKit";
import "./calls.css";

export type DeviceKind = "audioinput" | "videoinput" | "audiooutput";

/** Which device of a kind is in use, and switching to another. */
export interface DeviceChoice {
  active: (kind: DeviceKind) => string | undefined;
  pick: (kind: DeviceKind, deviceId: string) => Promise<void>;
}

/** The devices of a kind that the page may name (those with an id). */
export async function listMediaDevices(kind: DeviceKind): Promise<MediaDeviceInfo[]> {
  try {
    return (await LkRoom.getLocalDevices(kind)).filter((d) => d.deviceId);
  } catch {
    return [];
  }
}

const deviceHeading = (kind: DeviceKind) => ({ audioinput: t("麦克风", "Microphone"), audiooutput: t("扬声器", "Speaker"), videoinput: t("摄像头", "Camera") })[kind];

/** A device's line: its label, else the kind and the start of its id. */
export function deviceLabel(kind: DeviceKind, d: Pick<MediaDeviceInfo, "label" | "deviceId">): string {
  return d.label || `${deviceHeading(kind)} ${d.deviceId.slice(0, 4)}`;
}

/** The device carrying the check mark: the active one, else the system default. */
export function checkedDevice(active: string | undefined, devices: Array<Pick<MediaDeviceInfo, "deviceId">>): string | undefined {
  return active && devices.some((d) => d.deviceId === active) ? active : devices.find((d) => d.deviceId === "default")?.deviceId;
}

function DeviceList({ kind, devices, active, onPick }: { kind: DeviceKind; devices: MediaDeviceInfo[] | null; active: string | undefined; onPick: (kind: DeviceKind, id: string) => void }) {
  const checked = devices ? checkedDevice(active, devices) : undefined;
  const quiet: CSSProperties = { padding: "6px 10px", color: "#9aa0a6", fontSize: 13 };
  return (
    <div role="group" aria-label={deviceHeading(kind)}>
      <div style={{ padding: "4px 10px", color: "#9aa0a6", fontSize: 12 }}>{deviceHeading(kind)}</div>
      {devices === null ? (
        <div style={quiet}>{t("读取中…", "Loading…")}</div>
      ) : devices.length === 0 ? (
        <div style={quiet}>{kind === "audiooutput" ? t("跟随系统", "System") : t("未检测到设备", "No devices detected")}</div>
      ) : (
        devices.map((d) => (
          <button key={d.deviceId} type="button" role="menuitemradio" aria-checked={checked === d.deviceId} onClick={() => onPick(kind, d.deviceId)} className="call-controls-menuitemradio">
            <span style={{ width: 14 }}>{checked === d.deviceId ? "✓" : ""}</span>
            {deviceLabel(kind, d)}
          </button>
        ))
      )}
    </div>
  );
}

export function DeviceMenu({ kind, onClose, choice }: { kind: "audioinput" | "videoinput"; onClose: () => void; choice: DeviceChoice }) {
  const [devices, setDevices] = useState<MediaDeviceInfo[] | null>(null);
  const [outputs, setOutputs] = useState<MediaDeviceInfo[] | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    void listMediaDevices(kind).then((list) => live && setDevices(list));
    if (kind === "audioinput") void listMediaDevices("audiooutput").then((list) => live && setOutputs(list));
    return () => {
      live = false;
    };
  }, [kind]);
  // Any click outside closes it; the chevron that opened it toggles on its own.
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (box.current && target && !box.current.contains(target) && !target.closest?.("[data-device-chevron]")) onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [onClose]);
  const pick = (k: DeviceKind, id: string) => void choice.pick(k, id).then(onClose);
  return (
    <div ref={box} role="menu" data-device-menu={kind} className="call-controls-device-menu">
      <DeviceList kind={kind} devices={devices} active={choice.active(kind)} onPick={pick} />
      {kind === "audioinput" && (
        <>
          <div style={{ borderTop: "1px solid rgba(255,255,255,.15)", margin: "4px 0" }} />
          <DeviceList kind="audiooutput" devices={outputs} active={choice.active("audiooutput")} onPick={pick} />
        </>
      )}
    </div>
  );
}

export function MediaToggle({ on, icons, labels, toggle, menu }: { on: boolean; icons: [CallIconName, CallIconName]; labels: [string, string]; toggle: () => void; menu?: [string, () => void] }) {
  return (
    <span style={{ display: "inline-flex" }}>
      <RoundButton icon={on ? icons[0] : icons[1]} label={on ? labels[0] : labels[1]} on={on} onClick={toggle} />
      {menu && (
        <button type="button" title={menu[0]} aria-label={menu[0]} data-device-chevron="" onClick={menu[1]} style={{ ...chip, background: "none", alignSelf: "flex-start", marginTop: 14 }}>
          <CallIcon name="chevronDown" size={14} />
        </button>
      )}
    </span>
  );
}
