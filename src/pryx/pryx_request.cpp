#include "pryx/pryx_request.h"

#include "YLogger.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "pryx/pryx_plugin.h"
#include "pryx_request_arginfo.h"

int PryxRequest::global_resource_id_ = -1;

bool PryxRequest::enabled() { return NORVPHP_G(pryx.enable); }

bool PryxRequest::minit(int, int) {
    global_resource_id_ = NorvPHP::Globals::get_global_resource_id();
    if (global_resource_id_ == -1) {
        YLOG(YLogger::ERROR, "Failed to obtain NorvPHP global resource ID");
        return false;
    }
    return true;
}

void PryxRequest::mshutdown(int, int) {}

bool PryxRequest::register_php(int type, int) {
    if (!NorvPHP::register_functions(ext_functions, type))
        return false;
    if (NORVPHP_G(enabled) && NORVPHP_G(pryx.enable))
        register_pryx_plugin_class();
    return true;
}

PHP_FUNCTION(pryx_enable) {
    NorvPHP::firewall("pryx_enable", [&] { ZEND_PARSE_PARAMETERS_NONE(); });
}

PHP_FUNCTION(pryx_disable) {
    NorvPHP::firewall("pryx_disable", [&] { ZEND_PARSE_PARAMETERS_NONE(); });
}
