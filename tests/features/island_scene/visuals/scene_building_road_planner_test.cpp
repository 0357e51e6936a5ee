/*
 * Compares SceneBuildingRoadPlanner::connect with a slow but simple reference that sorts all pairs
 * of buildings and runs Kruskal's algorithm. The lists of roads are compared in order, so the
 * planner must accept the same roads in the same sequence, not merely find a tree of equal length.
 * randomNodes supplies the inputs, half of them on a small grid to force ties. The cache handed to
 * connect is tested as well: carried through many edits it must not alter the result, and for
 * inputs it cannot serve it must end up empty.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_road_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Node = SceneBuildingRoadNode;
using Connection = SceneBuildingRoadConnection;

// The all-pairs form: every pair with its squared distance and its key, sorted, then Kruskal.
QList<Connection> allPairsReference(QList<Node> nodes)
{
    // With the nodes sorted by id, i < j means that a road runs from the smaller id to the larger.
    // The stable sort keeps nodes with equal ids in their input order, so the result is defined
    // for duplicates too.
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
    const int n = int(nodes.size());
    if (n < 2) {
        return {};
    }
    struct Pair {
        int first, second;
        double d;
        QString key;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // The squared distance gives the same order as the distance, without the rounding of a
            // square root.
            const double dx = nodes[i].x - nodes[j].x, dy = nodes[i].y - nodes[j].y;
            pairs.push_back({i, j, dx * dx + dy * dy, nodes[i].id + QChar(u'\0') + nodes[j].id});
        }
    }
    // std::sort needs a consistent order, which plain < does not give once a NaN is present. Here
    // NaN comes after every number, two NaNs are equal, and -0.0 comes before 0.0.
    const auto totalLess = [](double a, double b) {
        if (std::isnan(a) || std::isnan(b)) {
            return !std::isnan(a) && std::isnan(b);
        }
        return a < b || (a == b && std::signbit(a) && !std::signbit(b));
    };
    std::sort(pairs.begin(), pairs.end(), [&](const Pair &a, const Pair &b) {
        if (totalLess(a.d, b.d)) {
            return true;
        }
        if (totalLess(b.d, a.d)) {
            return false;
        }
        // The key decides only when neither distance is less than the other.
        return a.key < b.key;
    });
    std::vector<int> parent(static_cast<std::size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    // Finds the root of a node's group and points each node passed on the way straight at that
    // root, so later searches are short.
    const std::function<int(int)> find = [&](int i) { return parent[std::size_t(i)] == i ? i : parent[std::size_t(i)] = find(parent[std::size_t(i)]); };
    QList<Connection> result;
    for (const Pair &p : pairs) {
        const int a = find(p.first), b = find(p.second);
        // Equal roots mean the two buildings are already joined, and another road would close a
        // loop.
        if (a != b) {
            parent[std::size_t(b)] = a;
            result.append({nodes[p.first], nodes[p.second]});
            // A tree over n nodes has n - 1 edges, so the remaining pairs can add nothing.
            if (result.size() == n - 1) {
                break;
            }
        }
    }
    return result;
}

QString randomId(std::mt19937 &random)
{
    // The parts are chosen to strain string order: one is a prefix of another, one is a NUL as in
    // the pair key, and there are upper case, a digit and a non-Latin character.
    static const QList<QString> parts{QStringLiteral("b"), QStringLiteral("ba"), QStringLiteral("house-"),
                                      QStringLiteral("屋"), QString(QChar(u'\0')), QStringLiteral("Z"), QStringLiteral("7")};
    QString id;
    const int length = 1 + int(random() % 4);
    for (int i = 0; i < length; ++i) {
        id += parts[qsizetype(random() % parts.size())];
    }
    return id;
}

QList<Node> randomNodes(std::mt19937 &random, int n, bool onGrid)
{
    QList<Node> nodes;
    QStringList ids;
    while (nodes.size() < n) {
        QString id = randomId(random) + QString::number(random() % 50);
        // Ids must be distinct here, because duplicates make the planner bypass its cache. A
        // repeated id is drawn again, so the loop ends only after n different ones.
        if (ids.contains(id)) {
            continue;
        }
        ids.append(id);
        // A small grid makes many equal distances, so the key order decides.
        const double x = onGrid ? double(random() % 5) : std::uniform_real_distribution<double>(-3, 3)(random);
        const double y = onGrid ? double(random() % 5) : std::uniform_real_distribution<double>(-3, 3)(random);
        nodes.append({id, x, y});
    }
    return nodes;
}

TEST(SceneBuildingRoadPlanner, GivesTheAllPairsTreeInItsAcceptanceOrder)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        // Sizes run from 0 to 39, so the cases with no building and with one are drawn as well.
        // Even rounds use the grid and odd ones continuous positions.
        const int n = int(random() % 40);
        const QList<Node> nodes = randomNodes(random, n, round % 2 == 0);
        SceneBuildingRoadCandidateCache cache;
        const QList<Connection> roads = SceneBuildingRoadPlanner::connect(nodes, cache);
        ASSERT_EQ(roads, allPairsReference(nodes)) << "round " << round << " with " << n << " nodes";
        EXPECT_EQ(roads.size(), std::max(0, n - 1));
        for (const Connection &road : roads) {
            EXPECT_LT(road.from.id, road.to.id);
        }
    }
    // The grid has only 25 points, so among 200 buildings many share a position and have distance
    // zero.
    const QList<Node> many = randomNodes(random, 200, true);
    SceneBuildingRoadCandidateCache cache;
    EXPECT_EQ(SceneBuildingRoadPlanner::connect(many, cache), allPairsReference(many));
}

TEST(SceneBuildingRoadPlanner, EqualDistancesAreBrokenByTheIdPair)
{
    // A unit square: four sides of equal length; the three whose keys sort first win.
    const QList<Node> square{{QStringLiteral("d"), 1, 1}, {QStringLiteral("c"), 0, 1}, {QStringLiteral("b"), 1, 0},
                             {QStringLiteral("a"), 0, 0}};
    SceneBuildingRoadCandidateCache cache;
    const QList<Connection> roads = SceneBuildingRoadPlanner::connect(square, cache);
    // The sides sort as ab, ac, bd, cd, all with squared distance 1, and the diagonals follow with
    // 2. The first three already join all four buildings, so cd is never used.
    ASSERT_EQ(roads.size(), 3);
    const auto ids = [](const Connection &c) { return c.from.id + c.to.id; };
    EXPECT_EQ(ids(roads[0]), QStringLiteral("ab"));
    EXPECT_EQ(ids(roads[1]), QStringLiteral("ac"));
    EXPECT_EQ(ids(roads[2]), QStringLiteral("bd"));

    // The key holds a NUL between the ids, so "a" + NUL + "x" sorts after "a" + NUL + NUL + "y".
    const QString withNul = QStringLiteral("a") + QChar(u'\0');
    const QList<Node> prefixes{{QStringLiteral("a"), 0, 0}, {withNul, 3, 0}, {QStringLiteral("x"), 0, 3},
                               {QStringLiteral("y"), 3, 3}};
    // These four also form a square, so the sides tie at 9. The road from "a" + NUL to "y" has the
    // key that sorts first, although comparing the first ids alone would put the roads from "a"
    // ahead of it. The cache still holds the unit square, which must not show in the result.
    EXPECT_EQ(SceneBuildingRoadPlanner::connect(prefixes, cache), allPairsReference(prefixes));
}

TEST(SceneBuildingRoadPlanner, FewerThanTwoBuildingsHaveNoRoadsAndClearTheCache)
{
    SceneBuildingRoadCandidateCache cache;
    const QList<Node> two{{QStringLiteral("b"), 0, 0}, {QStringLiteral("a"), 3, 4}};
    const QList<Connection> one = SceneBuildingRoadPlanner::connect(two, cache);
    ASSERT_EQ(one.size(), 1);
    // The input lists b first, yet the road starts at the smaller id.
    EXPECT_EQ(one[0].from.id, QStringLiteral("a"));
    EXPECT_FALSE(cache.isEmpty());
    EXPECT_TRUE(SceneBuildingRoadPlanner::connect({two[0]}, cache).isEmpty());
    EXPECT_TRUE(cache.isEmpty());
    (void)SceneBuildingRoadPlanner::connect(two, cache);
    EXPECT_TRUE(SceneBuildingRoadPlanner::connect({}, cache).isEmpty());
    EXPECT_TRUE(cache.isEmpty());
}

TEST(SceneBuildingRoadPlanner, AKeptCacheGivesTheSameRoadsAsAFreshPlanThroughEveryKindOfChange)
{
    std::mt19937 random(7);
    QList<Node> nodes = randomNodes(random, 30, true);
    SceneBuildingRoadCandidateCache kept;
    for (int step = 0; step < 300; ++step) {
        switch (random() % 6) {
        case 0: // drag one building
        // The remainder is turned into an int before 1 is subtracted; in unsigned arithmetic a
        // remainder of 0 would wrap to a huge step instead of -1.
        case 1: nodes[qsizetype(random() % nodes.size())].x += double(int(random() % 3) - 1); break;
        case 2: // move two at once
            nodes[0].y += 1;
            nodes[qsizetype(random() % nodes.size())].x -= 1;
            break;
        case 3: nodes.append(randomNodes(random, 1, true)); break;
        case 4:
            // Removal is skipped at two buildings or fewer, so the list never runs empty and
            // nodes[0] and the remainder by its size stay valid.
            if (nodes.size() > 2) {
                nodes.removeAt(qsizetype(random() % nodes.size()));
            }
            break;
        default: // rename one, or replan unchanged
            if (random() % 2) {
                nodes[qsizetype(random() % nodes.size())].id += QStringLiteral("-renamed");
            }
            break;
        }
        // An append or a rename can produce an id that is already there, and a duplicate would
        // bypass the cache under test. std::unique drops only neighbours, hence the sort first.
        std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
        nodes.erase(std::unique(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id == b.id; }),
                    nodes.end());
        // The shuffle undoes the sort, so the kept cache also has to cope with the same buildings
        // in another order.
        std::shuffle(nodes.begin(), nodes.end(), random);
        SceneBuildingRoadCandidateCache fresh;
        ASSERT_EQ(SceneBuildingRoadPlanner::connect(nodes, kept), SceneBuildingRoadPlanner::connect(nodes, fresh))
            << "step " << step;
        // This second call passes the kept cache the nodes it has just planned, so replanning
        // without a change is tested in every step.
        ASSERT_EQ(SceneBuildingRoadPlanner::connect(nodes, kept), allPairsReference(nodes)) << "step " << step;
    }
}

TEST(SceneBuildingRoadPlanner, DuplicateIdsAndNonFinitePositionsBypassAndClearTheCache)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SceneBuildingRoadCandidateCache cache;
    const QList<Node> fine{{QStringLiteral("a"), 0, 0}, {QStringLiteral("b"), 1, 0}, {QStringLiteral("c"), 5, 0}};
    (void)SceneBuildingRoadPlanner::connect(fine, cache);
    // The cache must hold something first, or finding it empty below would prove nothing.
    ASSERT_FALSE(cache.isEmpty());

    const QList<Node> duplicate{{QStringLiteral("a"), 0, 0}, {QStringLiteral("a"), 1, 0}, {QStringLiteral("c"), 5, 0}};
    // Nodes with the same id still count as separate buildings, so three nodes need two roads.
    EXPECT_EQ(SceneBuildingRoadPlanner::connect(duplicate, cache).size(), 2);
    EXPECT_TRUE(cache.isEmpty());

    (void)SceneBuildingRoadPlanner::connect(fine, cache);
    // A NaN distance sorts after every number, an infinite one just before it: the lost building is
    // joined last and the rest keep their short roads.
    const QList<Node> lost{{QStringLiteral("a"), 0, 0}, {QStringLiteral("b"), nan, 0}, {QStringLiteral("c"), 2, 0},
                           {QStringLiteral("d"), inf, 1}};
    const QList<Connection> roads = SceneBuildingRoadPlanner::connect(lost, cache);
    EXPECT_TRUE(cache.isEmpty());
    // NaN positions never compare equal, so compare the joined ids.
    const auto joined = [](const QList<Connection> &list) {
        QStringList ids;
        for (const Connection &c : list) {
            ids.append(c.from.id + QLatin1Char('-') + c.to.id);
        }
        return ids;
    };
    EXPECT_EQ(joined(roads), joined(allPairsReference(lost)));
    // The pair a-c has squared distance 4 and comes first. Of the infinite pairs a-d has the
    // smaller key and joins d; c-d would then close a loop. Every pair with b is NaN, so a-b comes
    // last.
    ASSERT_EQ(roads.size(), 3);
    EXPECT_EQ(roads[0].from.id + roads[0].to.id, QStringLiteral("ac"));
    EXPECT_EQ(roads[2].to.id, QStringLiteral("b"));
}

} // namespace
