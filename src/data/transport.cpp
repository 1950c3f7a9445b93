#include "data/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>

namespace zelkor::data {

namespace {

using Clock = std::chrono::steady_clock;

using LookupResult = std::expected<std::vector<std::string>, std::string>;

LookupResult lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  std::vector<std::string> addresses;
  for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) {
      raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return std::unexpected(std::string("no address for this name"));
  return addresses;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Sink {
  CURL* easy = nullptr;
  std::string body;
  std::uint64_t limit = 0;
  bool truncated = false;
  bool sized = false;
};

// Keeps at most `limit` bytes; more data ends the transfer (libcurl then reports a write error, which the
// caller turns into a truncated success).
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t length = size * count;
  if (!sink->sized) {
    // One allocation for a body of announced length, never more than the limit.
    sink->sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      sink->body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(announced), sink->limit)));
    }
  }
  std::uint64_t room = sink->limit - sink->body.size();
  if (length <= room) {
    sink->body.append(data, length);
    return length;
  }
  sink->body.append(data, static_cast<std::size_t>(room));
  sink->truncated = true;
  return 0;
}

struct Hop {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  HeaderMap headers;
};

struct HopAnswer {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool truncated = false;
  std::string location;
};

struct Target {
  std::string host;  // as libcurl looks it up
  std::string port;
  bool literal = false;
};

std::optional<Target> target_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    curl_free(host);
    return std::nullopt;
  }
  Target target{host, port};
  curl_free(host);
  curl_free(port);
  in_addr v4{};
  target.literal = target.host.starts_with('[') || inet_pton(AF_INET, target.host.c_str(), &v4) == 1;
  return target;
}

std::expected<HopAnswer, DataErrorDto> transfer(const Hop& hop, std::uint64_t limit, Clock::time_point deadline,
                                                std::uint64_t timeout_ms, HostResolver& resolver) {
  auto remaining = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  auto timed_out = [&] { return DataErrorDto{DataErrorKind::Timeout, timeout_message(timeout_ms)}; };
  if (remaining().count() <= 0) return std::unexpected(timed_out());

  auto target = target_of(hop.url);
  if (!target) return std::unexpected(classify_transfer_error(CURLE_URL_MALFORMAT, "", timeout_ms));

  // The host resolves the name and pins the answer, so libcurl connects only where the resolver said.
  std::unique_ptr<curl_slist, ListDeleter> pinned;
  if (!target->literal) {
    auto addresses = resolver.resolve(target->host, remaining());
    if (remaining().count() <= 0) return std::unexpected(timed_out());
    if (!addresses) return std::unexpected(name_lookup_error(target->host, addresses.error()));
    std::string entry = target->host + ":" + target->port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      const auto& address = (*addresses)[i];
      if (i > 0) entry += ',';
      entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
    }
    pinned.reset(curl_slist_append(nullptr, entry.c_str()));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(classify_transfer_error(CURLE_FAILED_INIT, "", timeout_ms));
  CURL* h = easy.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.easy = h;
  sink.limit = limit;

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy from the environment: the addresses are pinned
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining().count())));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (pinned) curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());

  bool sends_body = false;
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);  // or libcurl waits for a body until the time-out
  } else {
    const bool body_method = hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (hop.body || body_method) {
      // A body-carrying method without a body still says Content-Length: 0, as servers expect.
      const std::string& bytes = hop.body ? *hop.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
      sends_body = true;
    }
    if (hop.method != "GET" || sends_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  curl_slist* raw_headers = nullptr;
  auto add = [&](const std::string& line) {
    if (auto* next = curl_slist_append(raw_headers, line.c_str())) raw_headers = next;
  };
  for (const auto& header : hop.headers.entries()) {
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // libcurl's own additions the caller did not ask for: a form content type and "Expect: 100-continue".
  if (sends_body && hop.headers.find("content-type") == nullptr) add("Content-Type:");
  if (hop.headers.find("expect") == nullptr) add("Expect:");
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw_headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    return std::unexpected(classify_transfer_error(rc, error_text, timeout_ms));
  }

  HopAnswer answer;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<std::uint16_t>(status);
  curl_header* previous = nullptr;
  while (curl_header* header = curl_easy_nextheader(h, CURLH_HEADER, -1, previous)) {
    answer.headers.emplace_back(header->name, header->value);
    previous = header;
  }
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.location = location;
  }
  answer.body = std::move(sink.body);
  answer.truncated = sink.truncated;
  return answer;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> SystemResolver::resolve(const std::string& host,
                                                                             std::chrono::milliseconds budget) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    LookupResult result;
  };
  auto pending = std::make_shared<Pending>();
  try {
    // getaddrinfo has no time-out of its own; a lookup that outlives the request is left to finish alone.
    std::thread([pending, host] {
      auto result = lookup(host);
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
      pending->done = true;
      pending->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return lookup(host);
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done_cv.wait_for(lock, budget, [&] { return pending->done; })) {
    return std::unexpected(std::string("the name lookup timed out"));
  }
  return pending->result;
}

std::expected<RawResponse, DataErrorDto> send_request(const PreparedRequest& request, HostResolver& resolver) {
  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(request.timeout_ms);
  Hop hop{request.method, request.url, request.body, request.headers};
  for (int redirects = 0;; ++redirects) {
    auto answer = transfer(hop, request.response_limit, deadline, request.timeout_ms, resolver);
    if (!answer) return std::unexpected(answer.error());
    bool follow = is_redirect(answer->status) && !answer->location.empty() && redirects < MAX_REDIRECTS;
    // D6: credentials never follow a redirect to another origin; the caller gets the redirect itself.
    if (follow && request.credential_origin) {
      auto next = origin_of(answer->location);
      follow = next && *next == *request.credential_origin;
    }
    if (!follow) {
      RawResponse response;
      response.status = answer->status;
      response.headers = collect_headers(answer->headers);
      response.body = std::move(answer->body);
      response.truncated = answer->truncated;
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      response.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
      return response;
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    bool to_get = (answer->status == 303 && hop.method != "HEAD") ||
                  ((answer->status == 301 || answer->status == 302) && hop.method == "POST");
    if (to_get) {
      hop.method = "GET";
      hop.body.reset();
      hop.headers.remove("content-type");
      hop.headers.remove("content-length");
    }
    hop.url = answer->location;
  }
}

}  // namespace zelkor::data
