#include "common/GoogleSchema.h"

#include "TestFolders.h"

#include "StandinUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qmtr::test {

rapidjson::Document LoadGoogleDiscovery(const std::string& name)
{
    std::ifstream in(std::string(QMTR_TEST_SOURCE_DIR) + "/tests/data/google-api/" + name);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    EXPECT_FALSE(doc.HasParseError()) << name;
    return doc;
}

void WalkSchema(const rapidjson::Value& v, const rapidjson::Value& schema, const rapidjson::Value& schemas,
                const std::string& path, std::vector<std::string>* problems, bool patch)
{
    if (patch && v.IsNull() && path.find('.') != std::string::npos)
        return;
    const rapidjson::Value* s = &schema;
    if (s->HasMember("$ref"))
        s = &schemas[(*s)["$ref"].GetString()];
    std::string type = s->HasMember("type") ? (*s)["type"].GetString() : "any";
    auto problem = [&](const std::string& what) { problems->push_back(path + ": " + what); };
    if (type == "object") {
        if (!v.IsObject())
            return problem("not an object");
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            std::string name = m->name.GetString();
            if (s->HasMember("properties") && (*s)["properties"].HasMember(name.c_str()))
                WalkSchema(m->value, (*s)["properties"][name.c_str()], schemas, path + "." + name, problems, patch);
            else if (s->HasMember("additionalProperties"))
                WalkSchema(m->value, (*s)["additionalProperties"], schemas, path + "." + name, problems, patch);
            else
                problem("unknown member " + name);
        }
    } else if (type == "array") {
        if (!v.IsArray())
            return problem("not an array");
        for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
            WalkSchema(v[i], (*s)["items"], schemas, path + "[" + std::to_string(i) + "]", problems, patch);
    } else if (type == "string") {
        if (!v.IsString())
            return problem("not a string");
        std::string format = s->HasMember("format") ? (*s)["format"].GetString() : "";
        if (format == "date-time" && !standin::ParseRfc3339(v.GetString()))
            problem("not RFC 3339");
        if (format == "date" && !standin::ParseDate(v.GetString()))
            problem("not a date");
        if (s->HasMember("enum")) {
            bool found = false;
            for (auto& e : (*s)["enum"].GetArray())
                found = found || e == v;
            if (!found)
                problem(std::string("not a listed value: ") + v.GetString());
        }
    } else if (type == "integer") {
        if (!v.IsInt64())
            problem("not an integer");
    } else if (type == "boolean") {
        if (!v.IsBool())
            problem("not a boolean");
    } else if (type == "number") {
        if (!v.IsNumber())
            problem("not a number");
    }
}

std::vector<std::string> SchemaProblems(const std::string& json, const rapidjson::Document& discovery,
                                        const char* schema, bool patch)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    if (doc.HasParseError())
        return {std::string(schema) + ": not JSON"};
    std::vector<std::string> problems;
    WalkSchema(doc, discovery["schemas"][schema], discovery["schemas"], schema, &problems, patch);
    return problems;
}

}  // namespace qmtr::test
