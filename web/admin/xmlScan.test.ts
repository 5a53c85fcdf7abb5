import { expect, test } from "vitest";
import { scanXml } from "./xmlScan";

// Events as compact text: <local attr=value> for opens, </local> for closes, "text" for texts.
function events(xml: string): string {
  const out: string[] = [];
  scanXml(xml, {
    open: (local, attrs) => out.push(`<${local}${Object.entries(attrs).map(([k, v]) => ` ${k}=${v}`).join("")}>`),
    close: (local) => out.push(`</${local}>`),
    text: (text) => out.push(JSON.stringify(text)),
  });
  return out.join("");
}

test.each([
  ["prefixes dropped, self-closing tags closed", '<?xml version="1.0"?><x:a xmlns:x="u"><x:b r="1"/></x:a>', '<a xmlns:x=u><b r=1></b></a>'],
  ["entities and character references", "<a t='&lt;&amp;&#x4E2D;&#25991;'>&quot;x&apos; &gt;</a>", '<a t=<&中文>"\\"x\' >"</a>'],
  ["a quoted > inside an attribute", '<a v="1>2"/>', "<a v=1>2></a>"],
  ["comments skipped, CDATA as text", "<a><!-- <b> --><![CDATA[<b>&amp;]]></a>", '<a>"<b>&amp;"</a>'],
])("%s", (_, xml, want) => {
  expect(events(xml)).toBe(want);
});

test.each([
  ["a mismatched close", "<a><b></a></b>"],
  ["an unclosed element", "<a><b>"],
  ["an unknown entity", "<a>&lol;</a>"],
  ["a bare ampersand", "<a>fish & chips</a>"],
  ["a document type", '<!DOCTYPE a [<!ENTITY x "y">]><a>&x;</a>'],
  ["two roots", "<a/><b/>"],
  ["text outside the root", "<a/>tail"],
  ["a broken attribute", "<a b=c/>"],
  ["a NUL character reference", "<a>&#0;</a>"],
  ["nothing at all", "   "],
])("refuses %s", (_, xml) => {
  expect(() => events(xml)).toThrow();
});
