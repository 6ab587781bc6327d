// The search's one-array hash map against std::map: keys that share their slot or wrap past the
// end of the array, removed from the middle of their run, must stay found, and removed ones gone.
#include "search/FlatMap.h"
#include "search/FolderRule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace qm;

namespace {

// Hashes that crowd keys together: every key in one of a few slots near the array's end, so
// that runs are long and wrap round to the start.
struct CrowdedKeys {
    static std::uint64_t hash(int key) { return ~std::uint64_t{0} - static_cast<std::uint64_t>(key % 3); }
    static bool isEmpty(int key) { return key == 0; }
    static int empty() { return 0; }
};

struct SpreadKeys {
    static std::uint64_t hash(int key) { return mixBits(static_cast<std::uint64_t>(key)); }
    static bool isEmpty(int key) { return key == 0; }
    static int empty() { return 0; }
};

template <class Traits>
void checkAgainstModel(int keys, int eraseEvery)
{
    FlatMap<int, std::string, Traits> map;
    std::map<int, std::string> model;
    for (int k = 1; k <= keys; ++k) {
        auto [value, fresh] = map.tryEmplace(k, std::to_string(k));
        ASSERT_TRUE(fresh) << k;
        EXPECT_EQ(*value, std::to_string(k));
        model[k] = std::to_string(k);
    }
    // A second emplace of a key keeps the first value.
    auto [again, fresh] = map.tryEmplace(1, "other");
    EXPECT_FALSE(fresh);
    EXPECT_EQ(*again, "1");
    for (int k = 1; k <= keys; k += eraseEvery) {
        map.erase(k);
        model.erase(k);
    }
    map.erase(keys + 1);  // not there: nothing changes
    EXPECT_EQ(map.size(), model.size());
    for (int k = 1; k <= keys + 1; ++k) {
        const std::string *found = map.find(k);
        const auto it = model.find(k);
        if (it == model.end()) {
            EXPECT_EQ(found, nullptr) << k;
        } else {
            ASSERT_NE(found, nullptr) << k;
            EXPECT_EQ(*found, it->second) << k;
        }
    }
    // Keys removed come back as new.
    for (int k = 1; k <= keys; k += eraseEvery)
        EXPECT_TRUE(map.tryEmplace(k, "back").second) << k;
    EXPECT_EQ(map.size(), static_cast<std::size_t>(keys));
}

}  // namespace

TEST(FlatMapTest, RemovalsFromCrowdedAndSpreadRunsKeepTheRestFound)
{
    const struct {
        int keys;
        int eraseEvery;
    } cases[] = {{5, 2}, {40, 3}, {40, 1}, {1000, 7}, {1000, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, every " << c.eraseEvery << "th removed");
        checkAgainstModel<CrowdedKeys>(c.keys, c.eraseEvery);
        checkAgainstModel<SpreadKeys>(c.keys, c.eraseEvery);
    }
}

TEST(FlatMapTest, ClearForgetsEveryFolderAndTheMapFillsAgain)
{
    FlatMap<platform::FolderId, bool, FolderIdKeys> entered;
    for (std::uint64_t ino = 1; ino <= 300; ++ino)
        EXPECT_TRUE(entered.tryEmplace({7, ino}, true).second);
    // The same inode on another device is another folder.
    EXPECT_TRUE(entered.tryEmplace({8, 1}, true).second);
    EXPECT_FALSE(entered.tryEmplace({7, 1}, true).second);
    entered.clear();
    EXPECT_EQ(entered.size(), 0u);
    EXPECT_EQ(entered.find({7, 1}), nullptr);
    EXPECT_TRUE(entered.tryEmplace({7, 1}, true).second);
}
