/*
 * Uploads one commit's attestation as a JSON POST under the project's path, leaving transport,
 * status checks and JSON decoding to request_json.
 */
#include "protocol/http_client.hpp"

namespace tolvek::protocol {

Value upload_attestation(const std::string& api_key, const std::string& api_url, const Value& project_id,
                         const std::string& commit_sha, const Value& attestation) {
  HttpRequest request;
  request.method = "POST";
  request.api_url = api_url;
  const std::string project = project_id.is_string() ? project_id.get<std::string>() : core::text_form(project_id);
  request.path = "/api/agent/projects/" + percent_encode(project) + "/attestations";
  request.api_key = api_key;
  request.body = Value{{"commit_sha", commit_sha}, {"attestation", attestation}};
  Value reply = request_json(request);
  // Null passes because request_json returns it for a 2xx reply with an empty body.
  if (!reply.is_object() && !reply.is_null()) throw PlatformError("the platform's attestation reply is not an object");
  return reply;
}

}  // namespace tolvek::protocol
