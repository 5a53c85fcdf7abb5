// Signs in by password on the sign-in page, as a person does, against the account's own homeserver.
import type { Page } from "playwright-core";
import { WEB, type MatrixUser } from "./devstack";

export async function signInByPassword(page: Page, me: MatrixUser & { password: string }): Promise<void> {
  await page.goto(`${WEB}/#/password`);
  await page.getByLabel("账号").fill(me.userId.slice(1).split(":")[0]!);
  await page.getByLabel("密码").fill(me.password);
  await page.getByRole("button", { name: "修改" }).click();
  await page.getByLabel("服务器地址").fill(me.homeserver);
  await page.getByRole("button", { name: "登录", exact: true }).click();
}
