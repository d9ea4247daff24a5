// A fake update service for the end-to-end scripts, over HTTPS on a free
// loopback port:
//   fake_update_service --cert C --key K --port-file F --log L --dir D
//                       --latest N [--flag F] [--info TEXT] [--package NAME]
// POST /app_update.php is logged (its body, one line each) and answered
// "no update" when its version_code is at least N, else with an offer of
// https://127.0.0.1:<port>/files/NAME. GET /files/<name> serves files of D.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {
httplib::SSLServer *g_server = nullptr;
void stop(int)
{
    if (g_server)
        g_server->stop();
}

std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> opt{{"--flag", "0"}, {"--info", ""}, {"--package", "Vemora-2.tar.gz"}};
    for (int i = 1; i + 1 < argc; i += 2)
        opt[argv[i]] = argv[i + 1];
    for (const char *k : {"--cert", "--key", "--port-file", "--log", "--dir", "--latest"})
        if (!opt.count(k)) {
            std::fprintf(stderr, "missing %s\n", k);
            return 2;
        }
    httplib::SSLServer server(opt["--cert"].c_str(), opt["--key"].c_str());
    if (!server.is_valid())
        return 3;
    g_server = &server;
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::mutex logMutex;
    const long latest = std::strtol(opt["--latest"].c_str(), nullptr, 10);
    int port = 0;
    server.Post("/app_update.php", [&](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(logMutex);
            std::ofstream(opt["--log"], std::ios::app) << req.body << "\n";
        }
        long version = 0;
        const auto at = req.body.find("version_code=");
        if (at != std::string::npos)
            version = std::strtol(req.body.c_str() + at + 13, nullptr, 10);
        std::string body = R"({"needUpdate": false})";
        if (version < latest) {
            body = "{\"needUpdate\": true, \"packageUrl\": \"https://127.0.0.1:" + std::to_string(port) + "/files/" +
                   opt["--package"] + "\", \"updateFlag\": " + opt["--flag"] +
                   ", \"updateInfo\": " + jsonText(opt["--info"]) + "}";
        }
        res.set_content(body, "application/json");
    });
    server.set_mount_point("/files", opt["--dir"]);
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 4;
    std::ofstream(opt["--port-file"]) << port << "\n";
    server.listen_after_bind();
    return 0;
}
