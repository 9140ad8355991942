#include "lib/page_bridge.hpp"

#include "bridge/names.hpp"
#include "support/url.hpp"

namespace bw::lib {
namespace {

platform::SchemeResponse text_response(int status, std::string_view text) {
    platform::SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.headers = {{"Content-Type", "text/plain"}};
    response.body.assign(text.begin(), text.end());
    return response;
}

class ShellPageBridge final : public shell::PageBridge {
public:
    Result<void> install(shell::App& app) override {
        const shell::AssetLookup* assets = &app.context().assets;
        return app.platform().register_scheme(
            std::string(bridge::names::asset_scheme),
            [assets](platform::WebView*, platform::SchemeRequest request,
                     platform::SchemeResponder respond) {
                auto address = url::parse(request.uri);
                if (!address) return respond(text_response(400, "bad address"));
                auto page = (*assets)(address->path);
                if (!page) return respond(text_response(404, "not found"));
                platform::SchemeResponse response;
                response.content_type = "text/html";
                response.headers = {{"Content-Type", "text/html"}};
                response.body.assign(page->begin(), page->end());
                respond(std::move(response));
            });
    }

    void prepare_web_view(shell::App&, const shell::WindowConfig&,
                          platform::WebViewSpec&) override {}
};

}  // namespace

std::unique_ptr<shell::PageBridge> make_page_bridge(shell::App&) {
    return std::make_unique<ShellPageBridge>();
}

}  // namespace bw::lib
