// The page's print() asks the shell to print the web view.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
window.print = function() {
    return bridge.invoke('plugin:webview|print');
};
})();
