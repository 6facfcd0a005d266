// tavctl's order of rows: names as an operator scans them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output.h"

namespace {

TEST(TavctlOrder, NamesInNaturalOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> sorted;
  } cases[] = {
      {"numbers by value", {"l1", "l2", "l3", "l10", "l102", "l113", "l120"}},
      {"a name before its longer names", {"eth", "eth0", "eth0.9", "eth0.10", "eth1"}},
      {"leading zeros: the value first, then fewer zeros", {"p1", "p01", "p001", "p2", "p002", "p10"}},
      {"letters byte by byte, digits before letters", {"br0", "bridge", "l2a", "l2b", "la"}},
      {"numbers past any integer", {"x99999999999999999999", "x100000000000000000000"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shuffled(c.sorted.rbegin(), c.sorted.rend());
    std::sort(shuffled.begin(), shuffled.end(), tavctl::natural_less);
    EXPECT_EQ(shuffled, c.sorted) << c.what;
    for (const auto& name : c.sorted) EXPECT_FALSE(tavctl::natural_less(name, name)) << name;
  }
}

TEST(TavctlOrder, NeighboursByInterfaceThenDeviceThenPort) {
  tavctl::Json list = tavctl::Json::parse(R"([
    {"interface": "l10", "device_id": "a", "port": "p"},
    {"interface": "l2", "device_id": "b", "port": "p2"},
    {"interface": "l2", "device_id": "b", "port": "p10"},
    {"interface": "l2", "device_id": "a", "port": "p", "device_id_hex": "61"}
  ])");
  tavctl::sort_neighbours(list);
  std::string order;
  for (const auto& n : list) order += n["interface"].get<std::string>() + "/" + n["device_id"].get<std::string>() + "/" +
                                      n["port"].get<std::string>() + " ";
  EXPECT_EQ(order, "l2/a/p l2/b/p2 l2/b/p10 l10/a/p ");
}

}  // namespace
