// The folder item services called directly, for what the API never reaches:
// follow alias true, path modes other than 0 and 3, and the three states of
// the GetTrueFolderItem lookup and their reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "api/folder_items.h"
#include "host/binding.h"
#include "host/startup.h"
#include "simhost/folder_item.h"
#include "tests/support/fixture.h"

namespace korvat {
namespace {

using simhost::Availability;
using simhost::FolderItemHost;

// Registers the reset of the lookup with the fixture. The found method and the looked-up flag are
// globals, so without it one test's outcome would decide the next one's.
const testing::RegisterReset resetLookup(&resetFolderItemLookup);

// Holds a simulated host offering folder items, a path to pass in, and the objects received, which
// are released after the test.
class FolderItemServicesTest : public testing::InProcessTest {
protected:
    // Each test calls this first, and once. The old folder item host goes before useHost() changes
    // the host it was built on, and the new one is built on the new host.
    void use(double version) {
        folderItems.reset();
        useHost(version);
        hostVersion = version;
        folderItems = std::make_unique<FolderItemHost>(host());
        path = host().makeString("C:\\x", 0x08000100u);
    }
    // The path and results are released while the host still exists; the base class tears down
    // last.
    void TearDown() override {
        if (path) host().release(path);
        for (HostObject o : results) host().release(o);
        folderItems.reset();
        InProcessTest::TearDown();
    }
    // Notes an object for release and returns it, so a call can sit inside an assertion. Null
    // passes through unrecorded.
    HostObject keep(HostObject o) {
        if (o) results.push_back(o);
        return o;
    }
    // Counts how often the host was asked for a declaration, which shows whether a path was tried
    // at all or an earlier answer reused.
    int lookups(const char* declaration) {
        return static_cast<int>(
            std::count(host().objectMethodLookups.begin(), host().objectMethodLookups.end(), std::string(declaration)));
    }
    int getTrueFolderItemLookups() {
        return static_cast<int>(std::count(host().globalMethodLookups.begin(), host().globalMethodLookups.end(),
                                           std::string(testing::kGetTrueFolderItemDeclaration)));
    }

    std::unique_ptr<FolderItemHost> folderItems;
    HostString path = nullptr;
    std::vector<HostObject> results;
};

TEST_F(FolderItemServicesTest, FollowAliasNeverFallsBackToThePlainConstructor) {
    use(2021.03);
    // The arguments are, in order, GetTrueFolderItem, the alias constructor and the plain
    // constructor. With just the plain one present, the result must be null, because that
    // constructor cannot follow an alias as asked.
    folderItems->configure(Availability::Absent, Availability::Absent, Availability::Present);
    EXPECT_EQ(keep(NewFolderItem(path, 0, true)), nullptr);
    EXPECT_TRUE(folderItems->calls.empty());
    EXPECT_EQ(lookups(FolderItemHost::kAliasConstructor), 1);
    EXPECT_EQ(lookups(FolderItemHost::kPlainConstructor), 0);

    folderItems->configure(Availability::Absent, Availability::Present, Availability::Present);
    HostObject item = keep(NewFolderItem(path, 0, true));
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(folderItems->calls.size(), 1u);
    EXPECT_EQ(folderItems->calls[0].followAlias, true);
    EXPECT_EQ(folderItems->calls[0].pathMode, 3);
}

TEST_F(FolderItemServicesTest, OnlyPathModesZeroAndThreeAreRewritten) {
    use(2012.0);
    folderItems->configure(Availability::Present, Availability::Present, Availability::Present);
    struct Case {
        std::int32_t given, seen;
    };
    // The two services rewrite in opposite directions: rbGetTrueFolderItem turns 3 into 0 for the
    // host method, and NewFolderItem turns 0 into 3 for the constructor. Other values, such as 5,
    // -1 and 7, arrive as given.
    for (Case c : {Case{3, 0}, Case{0, 0}, Case{5, 5}, Case{-1, -1}}) {
        keep(rbGetTrueFolderItem(path, c.given));
        EXPECT_EQ(folderItems->calls.back().pathMode, c.seen) << c.given;
    }
    for (Case c : {Case{0, 3}, Case{3, 3}, Case{7, 7}}) {
        keep(NewFolderItem(path, c.given, false));
        EXPECT_EQ(folderItems->calls.back().pathMode, c.seen) << c.given;
    }
}

TEST_F(FolderItemServicesTest, TheLookupMovesOnceToFound) {
    use(2013.0);
    EXPECT_EQ(getTrueFolderItemFunction.load(), nullptr);
    // The flag is needed beside the pointer: null with 0 means not yet looked up, null with 1
    // means looked up and absent.
    EXPECT_EQ(getTrueFolderItemLookedUp.load(), 0);
    ASSERT_NE(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    EXPECT_NE(getTrueFolderItemFunction.load(), nullptr);
    EXPECT_EQ(getTrueFolderItemLookedUp.load(), 1);
    EXPECT_EQ(folderItems->calls.back().member, "GetTrueFolderItem");
}

TEST_F(FolderItemServicesTest, AMissingMethodStaysMissingForTheLifeOfTheProcess) {
    use(2013.0);
    folderItems->configure(Availability::Absent, Availability::Present, Availability::Present);
    // The call still succeeds, through the alias constructor.
    ASSERT_NE(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    EXPECT_EQ(getTrueFolderItemFunction.load(), nullptr);
    EXPECT_EQ(getTrueFolderItemLookedUp.load(), 1);
    // The host offering it later changes nothing: the outcome of the lookup holds.
    folderItems->configure(Availability::Present, Availability::Present, Availability::Present);
    ASSERT_NE(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    EXPECT_EQ(folderItems->calls.back().member, "alias constructor");
    // One lookup for two calls: the second used the remembered absence.
    EXPECT_EQ(getTrueFolderItemLookups(), 1);
}

// The binding's reset is a fresh load: the method found before is forgotten,
// and a host that lacks it then gets the constructor path. Only the binding's
// own reset runs here, not the fixture's reset of the lookup.
TEST_F(FolderItemServicesTest, AResetOfTheBindingForgetsTheFoundMethod) {
    use(2013.0);
    ASSERT_NE(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    ASSERT_EQ(folderItems->calls.back().member, "GetTrueFolderItem");
    // The resolver is supplied again after the reset, so that the next call can look up the host's
    // methods afresh.
    host::resetBinding();
    host::setResolver(host().resolver());
    folderItems->configure(Availability::Absent, Availability::Present, Availability::Present);
    ASSERT_NE(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    EXPECT_EQ(folderItems->calls.back().member, "alias constructor");
    // One lookup before the reset and one after it.
    EXPECT_EQ(getTrueFolderItemLookups(), 2);
}

TEST_F(FolderItemServicesTest, AHostMethodThatRaisesGivesNil) {
    use(2021.03);
    // Both constructors are available, yet the result is null: a method that raises does not lead
    // to the fallback, unlike one that is absent.
    folderItems->configure(Availability::Raising, Availability::Present, Availability::Present);
    EXPECT_EQ(keep(rbGetTrueFolderItem(path, 3)), nullptr);
    // Outside a handler the host's exception is pending for the host program.
    ASSERT_EQ(host().raised.size(), 1u);
    EXPECT_EQ(host().raised[0].className, FolderItemHost::kExceptionClass);
}

}  // namespace
}  // namespace korvat
