/*
 * skip_policy_test.cpp --
 *
 *	The skip policy of doc/testing.md for the unit tests. A test that
 *	skips itself (GTEST_SKIP) passes unnoticed in CTest's summary; under
 *	CI (the environment variable CI set to true) it fails instead, with
 *	the reason it gave, as a skipped end-to-end test does. The unit tests
 *	have no allowed skips. Making the test fail, rather than exiting
 *	with an error afterwards, matters: CTest reports a test whose output
 *	shows GoogleTest's skip line as skipped whatever its exit status.
 */

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class SkipsFailUnderCI : public testing::EmptyTestEventListener {
    /* At the end of each test, before the result printer reports it: a
     * failure added here makes the test a failed one, not a skipped one.
     * (Not in OnTestPartResult: GoogleTest holds its lock there.) */
    void OnTestEnd(const testing::TestInfo &info) override
    {
        const testing::TestResult *result = info.result();
        if (!result->Skipped()) {
            return;
        }
        std::string reason;
        for (int i = 0; i < result->total_part_count(); i++) {
            if (result->GetTestPartResult(i).skipped()) {
                reason = result->GetTestPartResult(i).message();
            }
        }
        ADD_FAILURE() << "skipped under CI=true, which the skip policy "
                         "does not allow (doc/testing.md): "
                      << reason;
    }
};

/* Installed before any test runs; GoogleTest owns the listener. It comes
 * after the result printer, and GoogleTest calls the listeners of an end
 * event in reverse order, so the printer sees the failure. */
const bool installed = [] {
    const char *ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        testing::UnitTest::GetInstance()->listeners().Append(
            new SkipsFailUnderCI);
    }
    return true;
}();

} // namespace
