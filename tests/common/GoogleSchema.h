#pragma once

// Google's discovery documents (tests/data/google-api) and a walk of a JSON
// value against one of their schemas: what the stand-in sends and what the
// client sends are both held to Google's own descriptions.

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace qmtr::test {

// The discovery document of that file name; a parse failure is a test failure.
rapidjson::Document LoadGoogleDiscovery(const std::string& name);

// Collects every member or value that the schema does not allow, each as
// "path: what". With patch, a member may be null (a patch removes it).
void WalkSchema(const rapidjson::Value& v, const rapidjson::Value& schema, const rapidjson::Value& schemas,
                const std::string& path, std::vector<std::string>* problems, bool patch = false);

// The problems of a JSON text against the discovery document's schema of that
// name ("Event", "Events", ...); a text that does not parse is one problem.
// With patch, the text is the body of a patch request.
std::vector<std::string> SchemaProblems(const std::string& json, const rapidjson::Document& discovery,
                                        const char* schema, bool patch = false);

}  // namespace qmtr::test
