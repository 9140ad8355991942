// Path separators of this system, for the page's path helpers.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
bridge.plugins.path = Object.freeze({sep: '/', delimiter: ':'});
})();
