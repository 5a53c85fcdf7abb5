// Signing in by e-mail code as a person does. The stand-in keeps a code only once the page's
// request for it has arrived, so the code is read after the page shows the field for it.
import type { Page } from "playwright-core";
import { testApi } from "./devstack";

export const codeFor = async (email: string) => (await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(email)}`)).code;

/** Types the address, asks for a code and types the code the stand-in sent. */
export async function typeEmailAndCode(page: Page, email: string): Promise<void> {
  await page.getByLabel("工作邮箱").fill(email);
  await page.getByRole("button", { name: "继续", exact: true }).click();
  const field = page.getByLabel("验证码");
  await field.waitFor();
  await field.fill(await codeFor(email));
}
