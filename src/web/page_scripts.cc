/*
 * Builds, as source text, the JavaScript that web tabs run in their pages. The hiding script only
 * changes how a page looks; the back, sign-out and link scripts listen for keys or clicks and
 * report through __qelPost, which returns true once a transport took the message without throwing.
 * Each of those three carries its own copy of that function, so none depends on another having
 * run.
 */
#include "web/page_scripts.h"

#include "core/json.h"

namespace qel {

namespace {

// Posts a text through the first transport the page has: the one of
// Chromium-based views, else the channel the embedded browser supplies.
const char* postFunction = R"js(function __qelPost(message) {
  try {
    if (window.chrome && window.chrome.webview && window.chrome.webview.postMessage) {
      window.chrome.webview.postMessage(message);
      return true;
    }
  } catch (e) {}
  try {
    if (window.external && window.external.JavaScriptChannel) {
      window.external.JavaScriptChannel('QelBridge', message);
      return true;
    }
  } catch (e) {}
  return false;
}
)js";

}  // namespace

// Runs at once and again on DOMContentLoaded and load, while an observer repeats hideLinks as
// nodes are added later. The observer watches childList only, so the style changes made by
// hideLinks do not trigger it again. Link paths lose their query and fragment first:
// /my-account/orders/?p=2 is hidden, /my-account/orders/2 is not, and a match outside a menu or
// list stays visible.
std::string hidingScript() {
    return R"js((function () {
  function add() {
    try {
      if (!document.getElementById('qel-hide')) {
        var style = document.createElement('style');
        style.id = 'qel-hide';
        style.textContent =
          '.main-header,.menu-header,.mainhead,header,#masthead,.site-header,#wpadminbar,.box-image' +
          '{display:none!important}' +
          'html{margin-top:0!important}' +
          'body,#pageholder{padding-top:0!important}' +
          '#content,.site-content,main#main,.tavrio-landing-container{padding-top:12px!important}' +
          '.woocommerce-MyAccount-navigation-link--orders,' +
          '.woocommerce-MyAccount-navigation-link--downloads,' +
          '.woocommerce-MyAccount-navigation-link--customer-logout{display:none!important}' +
          'html.qel-orders-only .woocommerce-MyAccount-navigation{display:none!important}' +
          'html.qel-orders-only .woocommerce-MyAccount-content' +
          '{width:100%!important;float:none!important;margin:0!important;max-width:100%!important}';
        (document.head || document.documentElement).appendChild(style);
      }
      if (/\/my-account\/(orders|view-order)(\/|$)/.test(location.pathname)) {
        document.documentElement.classList.add('qel-orders-only');
      }
    } catch (e) {}
  }
  function hideLinks() {
    try {
      var links = document.querySelectorAll('a[href]');
      for (var i = 0; i < links.length; i++) {
        var link = links[i];
        var href = (link.getAttribute('href') || '').toLowerCase();
        var path = href.split('?')[0].split('#')[0];
        var hit = /\/my-account\/(orders|downloads)\/?$/.test(path) || href.indexOf('customer-logout') >= 0;
        if (!hit) continue;
        var nav = link.closest('nav,ul,ol,.woocommerce-MyAccount-navigation,.um-account-nav,.um-account-side');
        if (!nav) continue;
        (link.closest('li') || link).style.setProperty('display', 'none', 'important');
      }
    } catch (e) {}
  }
  function run() {
    add();
    hideLinks();
  }
  run();
  document.addEventListener('DOMContentLoaded', run);
  window.addEventListener('load', run);
  if (!window.__qelObs && document.documentElement) {
    try {
      new MutationObserver(hideLinks).observe(document.documentElement, {childList: true, subtree: true});
      window.__qelObs = true;
    } catch (e) {}
  }
})();
)js";
}

// The || stops at a focused field, so Escape there posts nothing. Without a transport the post
// returns false and the key goes on unhandled.
std::string backKeyScript() {
    return std::string(postFunction) + R"js(window.addEventListener('keydown', function (event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  var focused = document.activeElement;
  var tag = focused && focused.tagName;
  // Marked handled when it is a text field's, or once the app has it, so
  // that the app's view does not go back for it a second time.
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || __qelPost('qel-back')) event.preventDefault();
});
)js";
}

// Listens in the capture phase, so stopPropagation keeps the click from handlers on the link
// itself. Text is compared without spaces or case: "Sign Out" becomes "signout" and matches, while
// "Log out now" needs an href containing "logout". The __qelLogout flag keeps a second run from
// adding another listener.
std::string signOutScript() {
    return std::string(postFunction) + R"js((function () {
  if (window.__qelLogout) return;
  window.__qelLogout = true;
  document.addEventListener('click', function (event) {
    var target = event.target;
    var element = target && target.closest ? target.closest('a,button') : null;
    if (!element) return;
    var href = (element.getAttribute('href') || '').toLowerCase();
    var text = (element.textContent || '').toLowerCase().replace(/\s+/g, '');
    if (href.indexOf('logout') >= 0 || text === 'logout' || text === 'signout') {
      event.preventDefault();
      event.stopPropagation();
      if (__qelPost('qel-logout')) return;
      // The app asks the page's own top frame whether it sent this.
      if (window.top === window) window.__qelLogoutAsked = true;
      location.href = 'qel://logout';
    }
  }, true);
})();
)js";
}

std::string outsideLinkScript(const std::vector<std::string>& walletHosts) {
    // Made an array up front so that an empty list is written as [], on which some() finds no
    // host.
    Json hosts = Json::array();
    for (const auto& host : walletHosts) hosts.push_back(host);
    return std::string(postFunction) + "var __qelWalletHosts = " + hosts.dump() + R"js(;
document.addEventListener('click', function (event) {
  var target = event.target;
  var link = target && target.closest ? target.closest('a[href]') : null;
  if (!link) return;
  var href = link.getAttribute('href') || '';
  var scheme = /^([a-zA-Z][a-zA-Z0-9+.\-]*):/.exec(href);
  if (!scheme) return;
  var wallet = __qelWalletHosts.some(function (host) {
    return href.indexOf('https://' + host + '/') === 0;
  });
  var web = ['http', 'https', 'javascript', 'about', 'data', 'blob'].indexOf(scheme[1].toLowerCase()) >= 0;
  // Where the bridge is missing the link goes on and the view's own way
  // out takes it.
  if ((wallet || !web) && __qelPost('qel-open:' + href)) event.preventDefault();
}, true);
)js";
}

// The hiding script runs early to hide things before the page has finished loading, and again at
// the end to catch what came since; its id and __qelObs checks prevent a second style or observer.
std::vector<PageScript> webTabScripts(const std::vector<std::string>& walletHosts) {
    return {
        {hidingScript(), ScriptTime::atLoadStart},
        {hidingScript(), ScriptTime::atLoadEnd},
        {backKeyScript(), ScriptTime::atLoadEnd},
        {signOutScript(), ScriptTime::atLoadEnd},
        {outsideLinkScript(walletHosts), ScriptTime::atLoadEnd},
    };
}

// Gives 'wait' while the address still contains qel_app_login or there is no body, since the class
// on the body cannot settle the answer yet.
std::string signedInExpression() {
    return "(function () {"
           " if (location.href.indexOf('qel_app_login') >= 0 || !document.body) return 'wait';"
           " return document.body.classList.contains('logged-in') ? 'yes' : 'no';"
           " })()";
}

}  // namespace qel
