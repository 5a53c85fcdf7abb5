// The drive service: spaces and roles, bytes stored and served back exactly, resumable uploads,
// versions, trash, sharing, links and requests, each route refusing what the caller's role does not allow.
import { createHash, randomBytes } from "node:crypto";
import { request } from "node:http";
import { deflateRawSync } from "node:zlib";
import { afterEach, describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, gatewayUrl, injectFault, clearFaults, testApi, workspaceUrl } from "../src/testkit";

const sha = (b: Buffer) => createHash("sha256").update(b).digest("hex");

// Raw bytes in and out (the kit's helper speaks JSON).
function raw(method: string, path: string, opts: { token?: string; body?: Buffer; type?: string; base?: string } = {}): Promise<{ status: number; body: Buffer; json: Record<string, unknown> }> {
  const u = new URL((opts.base ?? gatewayUrl("acme")) + path);
  const headers: Record<string, string> = { host: u.host };
  if (opts.token) headers.authorization = `Bearer ${opts.token}`;
  if (opts.type) headers["content-type"] = opts.type;
  return new Promise((resolve, reject) => {
    const req = request({ method, hostname: "127.0.0.1", port: u.port, path: u.pathname + u.search, headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const body = Buffer.concat(chunks);
        let json: Record<string, unknown> = {};
        try {
          json = JSON.parse(body.toString("utf8")) as Record<string, unknown>;
        } catch {
          json = {};
        }
        resolve({ status: res.statusCode ?? 0, body, json });
      });
    });
    req.on("error", reject);
    req.end(opts.body);
  });
}

const drive = <T = Record<string, unknown>>(u: MatrixUser, method: string, path: string, body?: unknown) => u.gateway<T>(method, "/drive" + path, body);
const rootOf = async (u: MatrixUser, kind = "me") => (await drive<{ root: { id: string } }>(u, "GET", `/space/${kind}`)).body.root.id;

async function upload(u: MatrixUser, parent: string, name: string, bytes: Buffer, conflict = "rename") {
  const q = new URLSearchParams({ parent, name, on_conflict: conflict });
  return raw("POST", `/_dovrask/drive/upload?${q}`, { token: u.token, body: bytes, type: "application/octet-stream" });
}

afterEach(async () => {
  await clearFaults();
  await testApi("DELETE", "/drive/switches");
});

describe("drive service", () => {
  test("files are stored by generated ids and come back byte for byte; versions, trash and purge", async () => {
    const me = await MatrixUser.create("acme");
    const root = await rootOf(me);
    const bytes = randomBytes(1024 * 1024);
    const first = await upload(me, root, "../../etc/passwd", bytes);
    expect(first.status).toBe(400);
    const up = await upload(me, root, "data.bin", bytes);
    expect(up.status).toBe(200);
    const id = up.json.id as string;
    expect(id).not.toContain("data");
    expect(sha((await raw("GET", `/_dovrask/drive/items/${id}/content`, { token: me.token })).body)).toBe(sha(bytes));

    // same name: rename by default, a new version when asked
    expect((await upload(me, root, "data.bin", Buffer.from("x"))).json.name).toBe("data (1).bin");
    const v2 = await upload(me, root, "data.bin", Buffer.from("second"), "version");
    expect(v2.json).toMatchObject({ id, versions: 2, size: 6 });
    const versions = (await drive<{ versions: Array<{ id: string; n: number; current: boolean }> }>(me, "GET", `/items/${id}/versions`)).body.versions;
    expect(versions.map((v) => [v.n, v.current])).toEqual([[2, true], [1, false]]);
    expect((await drive(me, "POST", `/items/${id}/versions/${versions[1]!.id}`)).status).toBe(200);
    expect((await drive<{ item: { versions: number } }>(me, "GET", `/items/${id}`)).body.item.versions).toBe(3);
    expect(sha((await raw("GET", `/_dovrask/drive/items/${id}/content`, { token: me.token })).body)).toBe(sha(bytes));

    const quota = (await drive<{ used: number }>(me, "GET", "/quota")).body;
    expect(quota.used).toBeGreaterThanOrEqual(2 * bytes.length);

    expect((await drive(me, "DELETE", `/items/${id}`)).status).toBe(200);
    expect((await drive(me, "GET", `/items/${id}`)).status).toBe(404);
    const trash = (await drive<{ items: Array<{ id: string; purge_at: number; trashed_at: number }> }>(me, "GET", "/trash")).body.items;
    const entry = trash.find((i) => i.id === id)!;
    expect(entry.purge_at - entry.trashed_at).toBe(30 * 86_400_000);
    expect((await drive(me, "POST", `/items/${id}/restore`)).status).toBe(200);
    await drive(me, "DELETE", `/items/${id}`);
    expect((await drive(me, "DELETE", `/items/${id}/purge`)).status).toBe(200);
    expect((await drive(me, "POST", `/items/${id}/restore`)).status).toBe(404);
  });

  test("resumable uploads keep received parts, check lengths, refuse gaps and assemble in order", async () => {
    const me = await MatrixUser.create("acme");
    const other = await MatrixUser.create("acme");
    const root = await rootOf(me);
    await testApi("POST", "/drive/switches", { part_size: 64 * 1024 });
    const bytes = randomBytes(64 * 1024 * 3 + 100);
    const open = await drive<{ upload_id: string; parts: number; part_size: number; received: number[] }>(me, "POST", "/uploads", { parent: root, name: "big.bin", size: bytes.length, on_conflict: "rename" });
    expect(open.body).toMatchObject({ parts: 4, part_size: 65536, received: [] });
    const id = open.body.upload_id;
    const part = (n: number) => bytes.subarray((n - 1) * 65536, Math.min(bytes.length, n * 65536));
    const put = (n: number, body: Buffer, token = me.token) => raw("PUT", `/_dovrask/drive/uploads/${id}/${n}`, { token, body, type: "application/octet-stream" });

    expect((await put(2, part(2).subarray(1))).status).toBe(400);
    expect((await put(1, part(1), other.token)).status).toBe(404);
    expect((await put(4, part(4))).status).toBe(200);
    expect((await put(2, part(2))).status).toBe(200);
    expect((await drive(me, "POST", `/uploads/${id}/complete`)).status).toBe(409);

    // a fault fails a part's first try; the next try is stored
    await injectFault({ path: `/_dovrask/drive/uploads/${id}/1`, method: "PUT", status: 500, times: 1 });
    expect((await put(1, part(1))).status).toBe(500);
    expect((await put(1, part(1))).status).toBe(200);
    expect((await drive<{ received: number[] }>(me, "GET", `/uploads/${id}`)).body.received).toEqual([1, 2, 4]);

    // a connection cut mid-body stores nothing
    await testApi("POST", "/drive/switches", { drop_next_part: true });
    await expect(put(3, part(3))).rejects.toThrow();
    expect((await drive<{ received: number[] }>(me, "GET", `/uploads/${id}`)).body.received).toEqual([1, 2, 4]);
    expect((await put(3, part(3))).status).toBe(200);
    // the digest over the parts' digests must match what was stored: one changed byte is refused
    const digestOf = (b: Buffer) => createHash("sha256").update(Buffer.concat([1, 2, 3, 4].map((n) => createHash("sha256").update(b.subarray((n - 1) * 65536, Math.min(b.length, n * 65536))).digest()))).digest("hex");
    const changed = Buffer.from(bytes);
    changed[65536 * 2 + 5] ^= 1;
    expect((await drive<{ errcode: string }>(me, "POST", `/uploads/${id}/complete`, { sha256_parts: digestOf(changed) })).body.errcode).toBe("DOVRASK_DRIVE_UPLOAD_CHANGED");
    const done = await drive<{ id: string; size: number }>(me, "POST", `/uploads/${id}/complete`, { sha256_parts: digestOf(bytes) });
    expect(done.body.size).toBe(bytes.length);
    expect(sha((await raw("GET", `/_dovrask/drive/items/${done.body.id}/content`, { token: me.token })).body)).toBe(sha(bytes));
    expect((await drive(me, "GET", `/uploads/${id}`)).status).toBe(404);

    // a forgotten upload answers 404
    const again = (await drive<{ upload_id: string }>(me, "POST", "/uploads", { parent: root, name: "b.bin", size: 10, on_conflict: "rename" })).body.upload_id;
    await testApi("POST", "/drive/switches", { forget: again });
    expect((await drive(me, "GET", `/uploads/${again}`)).status).toBe(404);
  });

  test("roles from shares and links are enforced; no access names the item; requests are approved", async () => {
    const owner = await MatrixUser.create("acme", { displayname: "王芳" });
    const viewer = await MatrixUser.create("acme");
    const root = await rootOf(owner);
    const file = (await upload(owner, root, "plan.txt", Buffer.from("季度计划 budget 2027"))).json.id as string;

    const refused = await drive<{ errcode: string; item: Record<string, unknown> }>(viewer, "GET", `/items/${file}`);
    expect(refused.status).toBe(403);
    expect(refused.body).toMatchObject({ errcode: "DOVRASK_DRIVE_NO_ACCESS", item: { id: file, name: "plan.txt", owner_name: "王芳" } });
    expect((await drive(viewer, "GET", `/items/..%2F..%2Fconv%2Fdone`)).status).toBe(404);

    // editor may not give more than they have; viewer gets view-only
    expect((await drive(owner, "POST", `/items/${file}/share`, { with: [{ type: "user", id: viewer.userId }], role: "viewer" })).status).toBe(200);
    const seen = await drive<{ item: { my_role: string; can: Record<string, boolean> } }>(viewer, "GET", `/items/${file}`);
    expect(seen.body.item).toMatchObject({ my_role: "viewer", can: { comment: false, edit: false } });
    expect((await drive(viewer, "POST", `/items/${file}/comments`, { text: "hi" })).status).toBe(403);
    expect((await drive(viewer, "PATCH", `/items/${file}`, { name: "x.txt" })).status).toBe(403);
    expect((await drive(viewer, "POST", `/items/${file}/share`, { with: [{ type: "company", id: "company" }], role: "viewer" })).status).toBe(403);
    const shared = (await drive<{ items: Array<{ id: string; shared_by_name: string }> }>(viewer, "GET", "/shared")).body.items;
    expect(shared.find((i) => i.id === file)?.shared_by_name).toBe("王芳");

    // an access request for editing, approved by the owner
    expect((await drive(viewer, "POST", `/items/${file}/requests`, { role: "editor", message: "要改" })).status).toBe(200);
    const reqs = (await drive<{ requests: Array<{ id: string; role: string; item: { id: string } }> }>(owner, "GET", "/requests")).body.requests;
    const req = reqs.find((q) => q.item.id === file)!;
    expect((await drive(viewer, "POST", `/requests/${req.id}`, { approve: true })).status).toBe(403);
    expect((await drive(owner, "POST", `/requests/${req.id}`, { approve: true })).status).toBe(200);
    expect((await drive(viewer, "POST", `/items/${file}/comments`, { text: "好" })).status).toBe(200);

    // search in names and text, with highlight offsets
    const hits = (await drive<{ items: Array<{ id: string; match?: string; snippet?: string; highlights?: number[][] }> }>(owner, "GET", "/search?q=budget")).body.items;
    const hit = hits.find((h) => h.id === file)!;
    expect(hit.match).toBe("content");
    const [s, e] = hit.highlights![0]!;
    expect(hit.snippet!.slice(s, e)).toBe("budget");
  });

  test("org links give view access and count visits; public links download signed out and follow the policy", async () => {
    const owner = await MatrixUser.create("acme");
    const colleague = await MatrixUser.create("acme");
    const root = await rootOf(owner);
    const bytes = randomBytes(5000);
    const file = (await upload(owner, root, "a.bin", bytes)).json.id as string;

    const { token } = (await drive<{ token: string }>(owner, "POST", `/items/${file}/links`, { scope: "org", role: "viewer" })).body;
    expect((await drive(colleague, "GET", `/l/${token}`)).status).toBe(200);
    expect((await drive<{ item: { my_role: string } }>(colleague, "GET", `/items/${file}`)).body.item.my_role).toBe("viewer");
    const access = (await drive<{ links: Array<{ token: string; visits: number }> }>(owner, "GET", `/items/${file}/access`)).body;
    expect(access.links.find((l) => l.token === token)?.visits).toBe(1);
    expect((await drive(owner, "DELETE", `/links/${token}`)).status).toBe(200);
    expect((await drive(colleague, "GET", `/l/${token}`)).status).toBe(404);

    expect((await drive(owner, "POST", `/items/${file}/links`, { scope: "public" })).status).toBe(403);
    await testApi("POST", "/drive/switches", { public_links: true });
    const { path } = (await drive<{ path: string }>(owner, "POST", `/items/${file}/links`, { scope: "public" })).body;
    const signedOut = await raw("GET", path);
    expect(signedOut.status).toBe(200);
    expect(sha(signedOut.body)).toBe(sha(bytes));
    expect((await raw("GET", path.replace(/sig=[^&]+/, "sig=forged"))).status).toBe(403);

    // the PDF-style preview url is signed too
    const pdf = (await upload(owner, root, "doc.pdf", Buffer.from("%PDF-1.4 fake"))).json.id as string;
    const preview = (await drive<{ mode: string; url: string }>(owner, "GET", `/items/${pdf}/preview`)).body;
    expect(preview.mode).toBe("pdf");
    expect((await raw("GET", preview.url)).body.toString()).toBe("%PDF-1.4 fake");
    expect((await raw("GET", preview.url.replace(/expires=\d+/, "expires=9999999999999"))).status).toBe(403);
  });

  test("a group space belongs to the room's joined members and its chat archive takes no uploads", async () => {
    const a = await MatrixUser.create("acme");
    const b = await MatrixUser.create("acme");
    const outsider = await MatrixUser.create("acme");
    const room = await a.createRoom({ name: "项目群", invite: [b] });
    await b.join(room);
    const enc = encodeURIComponent(room);
    const root = (await drive<{ root: { id: string } }>(a, "GET", `/space/room/${enc}`)).body.root.id;
    expect((await drive(outsider, "GET", `/space/room/${enc}`)).status).toBe(403);
    const listing = (await drive<{ items: Array<{ id: string; system?: string }> }>(b, "GET", `/items/${root}/children`)).body;
    const archive = listing.items.find((i) => i.system === "chat")!;
    expect((await upload(b, archive.id, "x.txt", Buffer.from("x"))).status).toBe(403);
    expect((await upload(b, root, "x.txt", Buffer.from("x"))).status).toBe(200);
    expect((await drive(outsider, "GET", `/items/${root}/children`)).body).toMatchObject({ errcode: "DOVRASK_DRIVE_NO_ACCESS" });
    const spaces = (await drive<{ spaces: Array<{ kind: string; ref: string }> }>(b, "GET", "/spaces")).body.spaces;
    expect(spaces.some((s) => s.kind === "room" && s.ref === room)).toBe(true);
  });

  test("a file sent in a group lands in its chat archive as the sender's; direct chats, text and voice messages are not archived", async () => {
    const a = await MatrixUser.create("acme");
    const b = await MatrixUser.create("acme");
    const group = await a.createRoom({ name: "归档群", invite: [b] });
    await b.join(group);
    const dm = await a.createRoom({ direct: true, invite: [b] });
    await a.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(a.userId)}/account_data/m.direct`, { [b.userId]: [dm] });
    const bytes = randomBytes(300_000);
    const media = await raw("POST", "/_matrix/media/v3/upload?filename=plan.pdf", { base: workspaceUrl("acme"), token: a.token, body: bytes, type: "application/pdf" });
    const file = { msgtype: "m.file", url: media.json.content_uri, filename: "plan.pdf", info: { mimetype: "application/pdf", size: bytes.length } };
    await a.send(dm, "plan.pdf", file);
    await a.send(group, "只是文字");
    await a.send(group, "voice.ogg", { msgtype: "m.audio", url: media.json.content_uri, "org.matrix.msc3245.voice": {} });
    await a.send(group, "plan.pdf", file);

    const root = (await drive<{ root: { id: string } }>(b, "GET", `/space/room/${encodeURIComponent(group)}`)).body.root.id;
    const archive = (await drive<{ items: Array<{ id: string; system?: string }> }>(b, "GET", `/items/${root}/children`)).body.items.find((i) => i.system === "chat")!;
    let items: Array<Record<string, unknown>> = [];
    for (let i = 0; i < 50 && !items.length; i++) {
      items = (await drive<{ items: Array<Record<string, unknown>> }>(b, "GET", `/items/${archive.id}/children`)).body.items;
      if (!items.length) await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 300));
    items = (await drive<{ items: Array<Record<string, unknown>> }>(b, "GET", `/items/${archive.id}/children`)).body.items;
    expect(items).toEqual([expect.objectContaining({ name: "plan.pdf", source: "chat", size: bytes.length, mime: "application/pdf" })]);
    const content = await raw("GET", `/_dovrask/drive/items/${items[0]!.id}/content`, { token: b.token });
    expect(sha(content.body)).toBe(sha(bytes));
    const spaces = (await drive<{ spaces: Array<{ kind: string; ref: string }> }>(a, "GET", "/spaces")).body.spaces;
    expect(spaces.filter((s) => s.kind === "room").map((s) => s.ref)).toEqual([group]);
  });

  test("the directory's find gives people and departments by name within the workspace", async () => {
    const me = await MatrixUser.create("acme");
    const li = await MatrixUser.create("acme", { displayname: "李找找" });
    await testApi("POST", "/orgs/acme/directory", { depts: [{ id: "hq", name: "总部" }, { id: "rd", name: "找找研发", parent_id: "hq" }], people: [{ mxid: li.userId, name: "李找找", title: "工程师", depts: ["rd"] }] });
    const found = (await me.gateway<{ people: Array<Record<string, unknown>>; depts: Array<Record<string, unknown>> }>("GET", "/directory/find?q=" + encodeURIComponent("找找") + "&limit=12")).body;
    expect(found.people).toEqual([{ user_id: li.userId, name: "李找找", title: "工程师", depts: [{ id: "rd", path: [{ id: "hq", name: "总部" }, { id: "rd", name: "找找研发" }] }] }]);
    expect(found.depts).toEqual([{ id: "rd", name: "找找研发", path: "总部/找找研发", total: 1 }]);
  });

  test("turning an org link off lets out the colleagues who came in through it, and them only", async () => {
    const owner = await MatrixUser.create("acme");
    const [opener, shared] = [await MatrixUser.create("acme"), await MatrixUser.create("acme")];
    const folder = (await drive<{ item: { id: string } }>(owner, "POST", `/items/${await rootOf(owner)}/folders`, { name: "计划" })).body.item.id;
    const file = (await upload(owner, folder, "plan.txt", Buffer.from("plan"))).json.id as string;
    expect((await drive(owner, "POST", `/items/${file}/share`, { with: [{ type: "user", id: shared.userId }], role: "viewer" })).status).toBe(200);
    const { token } = (await drive<{ token: string }>(owner, "POST", `/items/${folder}/links`, { scope: "org" })).body;
    for (const u of [opener, shared]) expect((await drive(u, "GET", `/l/${token}`)).status).toBe(200);
    expect((await raw("GET", `/_dovrask/drive/items/${file}/content`, { token: opener.token })).status).toBe(200);

    expect((await drive(owner, "DELETE", `/links/${token}`)).status).toBe(200);
    for (const id of [folder, file]) expect((await drive(opener, "GET", `/items/${id}`)).status).toBe(403);
    expect((await raw("GET", `/_dovrask/drive/items/${file}/content`, { token: opener.token })).status).toBe(403);
    expect((await drive(shared, "GET", `/items/${folder}`)).status).toBe(403);
    expect((await drive<{ item: { my_role: string } }>(shared, "GET", `/items/${file}`)).body.item.my_role).toBe("viewer");
  });

  test("bytes are served inline only as the image, media or PDF they are; everything else downloads, sandboxed", async () => {
    const me = await MatrixUser.create("acme");
    const root = await rootOf(me);
    const png = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), randomBytes(64)]);
    const cases: Array<[string, string, Buffer, string, string]> = [
      // name, uploaded type, bytes, served disposition, preview mode
      ["real.pdf", "application/pdf", Buffer.from("%PDF-1.4 fake"), "inline", "pdf"],
      ["page.pdf", "application/pdf", Buffer.from("<html><script>alert(1)</script>"), "attachment", "none"],
      ["pic.png", "image/png", png, "inline", "image"],
      ["pic2.png", "image/png", Buffer.from("<svg onload=alert(1)>"), "attachment", "none"],
      ["logo.svg", "image/svg+xml", Buffer.from("<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>"), "attachment", "none"],
      ["page.html", "text/html", Buffer.from("<script>alert(1)</script>"), "attachment", "text"],
    ];
    for (const [name, type, bytes, disposition, mode] of cases) {
      const q = new URLSearchParams({ parent: root, name });
      const id = (await raw("POST", `/_dovrask/drive/upload?${q}`, { token: me.token, body: bytes, type })).json.id as string;
      const got = await new Promise<Record<string, string | string[] | undefined>>((resolve, reject) => {
        const u = new URL(`${gatewayUrl("acme")}/_dovrask/drive/items/${id}/content`);
        request({ hostname: "127.0.0.1", port: u.port, path: u.pathname, headers: { host: u.host, authorization: `Bearer ${me.token}` } }, (res) => {
          res.resume();
          resolve(res.headers);
        }).on("error", reject).end();
      });
      expect([name, String(got["content-disposition"]).split(";")[0], got["x-content-type-options"], String(got["content-security-policy"]).split(";")[0]]).toEqual([name, disposition, "nosniff", "sandbox"]);
      if (disposition === "attachment") expect(got["content-type"]).toBe("application/octet-stream");
      expect([name, (await drive<{ mode: string }>(me, "GET", `/items/${id}/preview`)).body.mode]).toEqual([name, mode]);
    }
  });

  test("an Office file that inflates past the limit gets no preview, and the service carries on", async () => {
    const me = await MatrixUser.create("acme");
    // One deflated entry of 40 MB of zeros: about 40 KB on disk.
    const name = Buffer.from("word/document.xml");
    const data = deflateRawSync(Buffer.alloc(40 * 1024 * 1024, 0x20));
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt16LE(name.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(8, 10);
    dir.writeUInt32LE(data.length, 20);
    dir.writeUInt32LE(40 * 1024 * 1024, 24);
    dir.writeUInt16LE(name.length, 28);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(1, 8);
    end.writeUInt16LE(1, 10);
    end.writeUInt32LE(46 + name.length, 12);
    end.writeUInt32LE(30 + name.length + data.length, 16);
    const bomb = Buffer.concat([local, name, data, dir, name, end]);
    const id = (await upload(me, await rootOf(me), "big.docx", bomb)).json.id as string;
    expect((await drive<{ mode: string }>(me, "GET", `/items/${id}/preview`)).body.mode).toBe("none");
    expect((await drive(me, "GET", "/quota")).status).toBe(200);
  });

  test("company, department and group spaces give their owners, leaders and admins the owner's role, members the editor's", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const [lead, member] = [await MatrixUser.create("acme"), await MatrixUser.create("acme")];
    await testApi("POST", "/orgs/acme/directory", { depts: [{ id: "ops", name: "运维", leaders: [lead.userId] }], people: [lead, member].map((u) => ({ mxid: u.userId, depts: ["ops"] })) });
    const room = await lead.createRoom({ name: "角色群", invite: [member] });
    await member.join(room);
    await drive(lead, "GET", `/space/room/${encodeURIComponent(room)}`);
    const roles = async (u: MatrixUser) => {
      const spaces = (await drive<{ spaces: Array<{ kind: string; ref: string; my_role: string }> }>(u, "GET", "/spaces")).body.spaces;
      return Object.fromEntries(spaces.filter((s) => s.kind !== "personal" && (s.kind === "company" || s.ref === "ops" || s.ref === room)).map((s) => [s.kind, s.my_role]));
    };
    expect(await roles(admin)).toMatchObject({ company: "owner" });
    expect(await roles(lead)).toEqual({ company: "editor", dept: "owner", room: "owner" });
    expect(await roles(member)).toEqual({ company: "editor", dept: "editor", room: "editor" });
    const folder = (await drive<{ root: { id: string } }>(member, "GET", "/space/dept/ops")).body.root.id;
    expect((await drive<{ item: { my_role: string } }>(lead, "GET", `/items/${folder}`)).body.item.my_role).toBe("owner");
    await testApi("POST", "/orgs/acme/directory", {});
  });
});
