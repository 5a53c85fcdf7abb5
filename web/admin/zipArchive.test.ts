// The archive writer and the checksum; the reader runs under the codec, here and in Chromium
// (e2e/sheetCodec.test.ts), over archives written without it (e2e/zipFixture.ts).
import { expect, test } from "vitest";
import { crc32, zipStored } from "./zipArchive";

const bytes = (text: string) => new TextEncoder().encode(text);

test("crc32 of the standard check string", () => {
  expect(crc32(bytes("123456789"))).toBe(0xcbf43926);
  expect(crc32(new Uint8Array())).toBe(0);
});

test("zipStored writes headers, data and an end record that point at each other", async () => {
  const zip = new Uint8Array(await zipStored([{ name: "a.txt", data: "hi" }, { name: "目录/b.xml", data: "<x/>" }]).arrayBuffer());
  const view = new DataView(zip.buffer);
  const end = zip.length - 22;
  expect(view.getUint32(end, true)).toBe(0x06054b50);
  expect(view.getUint16(end + 10, true)).toBe(2);
  const dir = view.getUint32(end + 16, true);
  expect(dir + view.getUint32(end + 12, true)).toBe(end);
  const second = dir + 46 + 5;
  expect(view.getUint32(second, true)).toBe(0x02014b50);
  expect(view.getUint16(second + 8, true)).toBe(0x0800);
  const local = view.getUint32(second + 42, true);
  expect(view.getUint32(local, true)).toBe(0x04034b50);
  expect(view.getUint32(local + 14, true)).toBe(crc32(bytes("<x/>")));
  const nameLen = view.getUint16(local + 26, true);
  expect(new TextDecoder().decode(zip.subarray(local + 30, local + 30 + nameLen))).toBe("目录/b.xml");
  expect(new TextDecoder().decode(zip.subarray(local + 30 + nameLen, local + 34 + nameLen))).toBe("<x/>");
});
