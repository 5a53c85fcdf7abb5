// The shipped front end on the real shell against devstack's drive: a PDF preview paints its first
// page, with the renderer's worker started from the compiled-in assets under the host's own scheme
// (a module worker the engine loads from dovrask://localhost).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;
using nlohmann::json;

namespace {

// One page with a black square: enough for the renderer to put ink on the canvas.
std::string one_page_pdf()
{
    const std::string content = "0 0 0 rg 40 40 220 220 re f\n";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 5\n0000000000 65535 f \n";
    for (int i = 0; i < 4; ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
        xref += line;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto at = pdf.size();
    return pdf + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

} // namespace

TEST(DrivePdfPreview, PaintsWithTheRenderersWorkerInTheHost)
{
    if (!running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const Person me = new_person("网盘用户");
    ASSERT_FALSE(me.token.empty());
    const auto id = upload(me, "square.pdf", one_page_pdf(), "application/pdf");
    ASSERT_FALSE(id.empty());

    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_TRUE(sign_in(shell, me)) << shell.run("return document.body.innerText.slice(0, 300)");
    shell.run("location.hash = '#/drive/f/" + id + "'; return null");

    const std::string inked = "const c = document.querySelector(\"[data-page='1'] canvas\");"
                              " if (!c || !c.width) return false;"
                              " const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                              " for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200 && px[i] < 60) return true;"
                              " return false";
    EXPECT_TRUE(eventually([&] { return shell.run(inked) == json(true); }))
        << shell.run("return document.body.innerText.slice(0, 400)");
    // Drawn from the worker: the page's own thread never had to load the renderer's worker code.
    EXPECT_EQ(shell.run("return typeof globalThis.pdfjsWorker"), json("undefined"));
}
