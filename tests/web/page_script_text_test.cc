// The outside-link script as text, without a browser: the wallet hosts come
// from the environment and must stay data inside the script.

#include <gtest/gtest.h>

#include "web/page_scripts.h"

using namespace qel;

namespace {

TEST(PageScriptText, WalletHostsStayOneJsonListWhateverTheyHold) {
    const std::string script = outsideLinkScript({"a\"];location='x';//", "b\\", "c\n</script>"});
    EXPECT_NE(script.find(R"(var __qelWalletHosts = ["a\"];location='x';//","b\\","c\n</script>"];)"),
              std::string::npos)
        << script;
}

}  // namespace
