#include "StandinClient.h"

#include <algorithm>
#include <set>

using namespace standin;
using namespace standin::test;

namespace {

using Tasks = StandinTest;

std::set<std::string> IdSet(const rapidjson::Document& page)
{
    std::set<std::string> ids;
    for (auto& item : page["items"].GetArray())
        ids.insert(item["id"].GetString());
    return ids;
}

TEST_F(Tasks, ListsPageAndResolveTheDefault)
{
    std::string second = standin_.AddTaskList("Shopping");
    standin_.AddTaskList("Work");
    std::vector<std::string> titles;
    std::string url = Api("/tasks/v1/users/@me/lists?maxResults=2");
    for (std::string next = url; !next.empty();) {
        auto page = Get(next).Json();
        EXPECT_STREQ("tasks#taskLists", page["kind"].GetString());
        for (auto& item : page["items"].GetArray())
            titles.push_back(item["title"].GetString());
        next = page.HasMember("nextPageToken") ? url + "&pageToken=" + page["nextPageToken"].GetString() : "";
    }
    EXPECT_EQ((std::vector<std::string>{"My Tasks", "Shopping", "Work"}), titles);

    auto list = Get(Api("/tasks/v1/users/@me/lists/" + second + "?fields=title")).Json();
    EXPECT_STREQ("Shopping", list["title"].GetString());
    EXPECT_EQ(1u, list.MemberCount());
    auto def = Get(Api("/tasks/v1/users/@me/lists/@default")).Json();
    EXPECT_EQ(GoogleStandin::kDefaultTaskListId, std::string(def["id"].GetString()));
    EXPECT_EQ(404, Get(Api("/tasks/v1/users/@me/lists/nosuchlist")).status);
    EXPECT_EQ(404, Get(TasksUrl("nosuchlist")).status);
}

TEST_F(Tasks, InsertUpdateDeleteAsGoogleDoes)
{
    Response ins =
        Send("POST", TasksUrl() + "?fields=id,updated",
             R"({"title":"Buy milk","notes":"2 l","status":"needsAction","due":"2026-12-20T15:30:00.000Z"})");
    ASSERT_EQ(200, ins.status) << ins.Text();
    auto created = ins.Json();
    EXPECT_EQ(2u, created.MemberCount());
    std::string id = created["id"].GetString();

    auto task = Get(TasksUrl() + "/" + id).Json();
    EXPECT_STREQ("tasks#task", task["kind"].GetString());
    EXPECT_STREQ("2026-12-20T00:00:00.000Z", task["due"].GetString()) << "Google keeps only the date";
    EXPECT_FALSE(task.HasMember("completed"));

    Response upd = Send("PUT", TasksUrl() + "/" + id + "?fields=updated",
                        R"({"id":")" + id + R"(","title":"Buy milk","status":"completed"})");
    ASSERT_EQ(200, upd.status);
    EXPECT_GT(std::string(upd.Json()["updated"].GetString()), std::string(created["updated"].GetString()));
    auto done = Get(TasksUrl() + "/" + id).Json();
    EXPECT_TRUE(done.HasMember("completed"));
    EXPECT_FALSE(done.HasMember("due")) << "PUT replaces the whole task";
    EXPECT_FALSE(done.HasMember("notes"));

    EXPECT_EQ(204, Send("DELETE", TasksUrl() + "/" + id).status);
    auto deleted = Get(TasksUrl() + "/" + id).Json();
    EXPECT_TRUE(deleted["deleted"].GetBool());
    EXPECT_GT(std::string(deleted["updated"].GetString()), std::string(upd.Json()["updated"].GetString()));

    EXPECT_EQ(404, Send("PUT", TasksUrl() + "/nosuchtask", R"({"title":"x"})").status);
    EXPECT_EQ(404, Send("DELETE", TasksUrl() + "/nosuchtask").status);
    EXPECT_EQ(400, Send("POST", TasksUrl(), R"({"title":"x","due":"soon"})").status);
    EXPECT_EQ(400, Send("POST", TasksUrl(), "[]").status);
}

// A task the user completes in Google's apps has its completion time, which
// goes when it is opened again.
TEST_F(Tasks, CompletedAsTheUserCarriesItsTime)
{
    std::string error;
    const std::string id = standin_.PutTask(GoogleStandin::kDefaultTaskListId, R"({"title":"Buy milk"})", &error);
    ASSERT_FALSE(id.empty()) << error;
    ASSERT_TRUE(standin_.ChangeTask(GoogleStandin::kDefaultTaskListId, id, R"({"status":"completed"})", &error));
    auto done = Get(TasksUrl() + "/" + id).Json();
    ASSERT_TRUE(done.HasMember("completed"));
    EXPECT_STREQ(done["completed"].GetString(), done["updated"].GetString());
    ASSERT_TRUE(standin_.ChangeTask(GoogleStandin::kDefaultTaskListId, id, R"({"status":"needsAction"})", &error));
    EXPECT_FALSE(Get(TasksUrl() + "/" + id).Json().HasMember("completed"));
}

TEST_F(Tasks, ListFiltersAndPages)
{
    std::string error;
    const std::string list = GoogleStandin::kDefaultTaskListId;
    std::string open = standin_.PutTask(list, R"({"title":"open"})", &error);
    std::string done = standin_.PutTask(list, R"({"title":"done","status":"completed"})", &error);
    std::string hidden = standin_.PutTask(list, R"({"title":"hidden","status":"completed","hidden":true})", &error);
    std::string gone = standin_.PutTask(list, R"({"title":"gone"})", &error);
    ASSERT_TRUE(standin_.DeleteTask(list, gone));
    std::string cutoff = Get(TasksUrl() + "/" + gone).Json()["updated"].GetString();
    std::string later = standin_.PutTask(list, R"({"title":"later"})", &error);

    struct Case {
        std::string query;
        std::set<std::string> expected;
    } cases[] = {
        {"", {open, done, later}},
        {"?showDeleted=true&showHidden=true", {open, done, hidden, gone, later}},
        {"?showCompleted=false", {open, later}},
        {"?updatedMin=" + cutoff, {later}},
        {"?updatedMin=" + cutoff + "&showDeleted=true", {gone, later}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, IdSet(Get(TasksUrl() + c.query).Json())) << c.query;

    std::set<std::string> seen;
    int pages = 0;
    std::string url = TasksUrl() + "?maxResults=2&showDeleted=true&showHidden=true";
    for (std::string next = url; !next.empty(); ++pages) {
        auto page = Get(next).Json();
        for (auto& id : IdSet(page))
            EXPECT_TRUE(seen.insert(id).second);
        next = page.HasMember("nextPageToken") ? url + "&pageToken=" + page["nextPageToken"].GetString() : "";
    }
    EXPECT_EQ(3, pages);
    EXPECT_EQ(5u, seen.size());
    EXPECT_EQ(400, Get(TasksUrl() + "?maxResults=-1").status);
}

// tasks.move puts the task after "previous" (first without it) under "parent"
// (top level without it); only the moved task is stamped anew.
TEST_F(Tasks, MovePlacesTheTaskAndStampsItAlone)
{
    const std::string list = GoogleStandin::kDefaultTaskListId;
    // a new task goes first
    const std::string c = standin_.PutTask(list, R"({"title":"c"})");
    const std::string b = standin_.PutTask(list, R"({"title":"b"})");
    const std::string a = standin_.PutTask(list, R"({"title":"a"})");
    // the titles of the top level, or of a parent's subtasks, by position
    auto order = [&](const std::string& parent = "") {
        std::vector<std::pair<std::string, std::string>> tasks;
        auto page = Get(TasksUrl()).Json();
        for (auto& item : page["items"].GetArray())
            if ((item.HasMember("parent") ? item["parent"].GetString() : "") == parent)
                tasks.emplace_back(item["position"].GetString(), item["title"].GetString());
        std::sort(tasks.begin(), tasks.end());
        std::vector<std::string> titles;
        for (const auto& task : tasks)
            titles.push_back(task.second);
        return titles;
    };
    auto updated = [&](const std::string& id) {
        return std::string(Get(TasksUrl() + "/" + id).Json()["updated"].GetString());
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));
    const std::string aBefore = updated(a);
    const std::string bBefore = updated(b);

    Response moved = Send("POST", TasksUrl() + "/" + a + "/move?previous=" + c, "");
    ASSERT_EQ(200, moved.status) << moved.Text();
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_GT(std::string(moved.Json()["updated"].GetString()), aBefore);
    EXPECT_EQ(updated(b), bBefore);

    moved = Send("POST", TasksUrl() + "/" + a + "/move?parent=" + b, "");
    ASSERT_EQ(200, moved.status) << moved.Text();
    EXPECT_EQ(std::string(moved.Json()["parent"].GetString()), b);
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(order(b), std::vector<std::string>{"a"});

    moved = Send("POST", TasksUrl() + "/" + a + "/move", "");
    ASSERT_EQ(200, moved.status) << moved.Text();
    EXPECT_FALSE(moved.Json().HasMember("parent"));
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_EQ(400, Send("POST", TasksUrl() + "/" + a + "/move?previous=nosuchtask", "").status);
    EXPECT_EQ(400, Send("POST", TasksUrl() + "/" + a + "/move?parent=" + a, "").status);
    EXPECT_EQ(404, Send("POST", TasksUrl() + "/nosuchtask/move", "").status);
}

// A task both completed and hidden (a subtask done in Google's apps) moves only
// to the first place at the top level; one completed and shown, or hidden and
// open again, takes a place after another as any task does.
TEST_F(Tasks, ACompletedHiddenTaskMovesOnlyToTheFirstPlace)
{
    const std::string list = GoogleStandin::kDefaultTaskListId;
    const std::string trip = standin_.PutTask(list, R"({"title":"Trip"})");
    const std::string call = standin_.PutTask(list, R"({"title":"Call"})");
    const auto subtask = [&](const std::string& members) {
        return standin_.PutTask(list, R"({"title":"Sub","parent":")" + trip + "\"," + members + "}");
    };
    const std::string doneHidden = subtask(R"("status":"completed","hidden":true)");
    const std::string done = subtask(R"("status":"completed")");
    const std::string openHidden = subtask(R"("hidden":true)");
    const auto parentOf = [&](const std::string& id) {
        auto task = Get(TasksUrl() + "/" + id).Json();
        return std::string(task.HasMember("parent") ? task["parent"].GetString() : "");
    };

    for (const std::string& query : {"?previous=" + call, "?parent=" + call, "?parent=" + trip}) {
        Response refused = Send("POST", TasksUrl() + "/" + doneHidden + "/move" + query, "");
        EXPECT_EQ(400, refused.status) << query;
        EXPECT_STREQ("invalid", refused.Json()["error"]["errors"][0]["reason"].GetString()) << query;
        EXPECT_EQ(parentOf(doneHidden), trip) << query;
    }
    Response moved = Send("POST", TasksUrl() + "/" + doneHidden + "/move", "");
    ASSERT_EQ(200, moved.status) << moved.Text();
    EXPECT_FALSE(moved.Json().HasMember("parent"));
    EXPECT_LT(std::string(moved.Json()["position"].GetString()),
              std::string(Get(TasksUrl() + "/" + call).Json()["position"].GetString()));

    for (const std::string& id : {done, openHidden}) {
        moved = Send("POST", TasksUrl() + "/" + id + "/move?previous=" + call, "");
        EXPECT_EQ(200, moved.status) << moved.Text();
        EXPECT_EQ(parentOf(id), "");
    }
}

}  // namespace

namespace {

// A time of day set in Google's apps is kept beside the date the API shows,
// and goes once an update names "due"; a deleted task takes its subtasks with it.
TEST_F(Tasks, TimeOfDayAndSubtasksAsGoogleKeepsThem)
{
    const std::string lst = GoogleStandin::kDefaultTaskListId;
    const std::string id = standin_.PutTask(lst, R"({"title":"Dentist","due":"2026-12-20T15:30:00.000Z"})");
    const auto due = [&] {
        rapidjson::Document task;
        task.Parse(standin_.GetTask(lst, id).c_str());
        return std::string(task["due"].GetString());
    };
    EXPECT_STREQ(Get(TasksUrl() + "/" + id).Json()["due"].GetString(), "2026-12-20T00:00:00.000Z");
    EXPECT_EQ(due(), "2026-12-20T15:30:00.000Z");
    ASSERT_EQ(200, Send("PATCH", TasksUrl() + "/" + id, R"({"title":"Dentist at three"})").status);
    EXPECT_EQ(due(), "2026-12-20T15:30:00.000Z");
    ASSERT_EQ(200, Send("PATCH", TasksUrl() + "/" + id, R"({"due":"2026-12-20T00:00:00.000Z"})").status);
    EXPECT_EQ(due(), "2026-12-20T00:00:00.000Z");

    const std::string parent = standin_.PutTask(lst, R"({"title":"Trip"})");
    const std::string child = standin_.PutTask(lst, R"({"title":"Pack","parent":")" + parent + R"("})");
    const std::string other = standin_.PutTask(lst, R"({"title":"Call"})");
    ASSERT_EQ(204, Send("DELETE", TasksUrl() + "/" + parent).status);
    EXPECT_TRUE(Get(TasksUrl() + "/" + child).Json()["deleted"].GetBool());
    EXPECT_FALSE(Get(TasksUrl() + "/" + other).Json().HasMember("deleted"));
}

}  // namespace
