/*
 * Reserves the toolbar's slot in the process globals at module start-up and keeps its index, -1
 * meaning none.
 */
#include "pryx_request.h"

#include "YLogger.h"
#include "norvphp_globals.h"

int PryxRequest::global_resource_id_ = -1;

bool PryxRequest::minit(int, int) {
    global_resource_id_ = NorvPHP::Globals::get_global_resource_id();
    if (global_resource_id_ == -1) {
        YLOG(YLogger::ERROR, "Failed to obtain NorvPHP global resource ID");
        return false;
    }
    return true;
}

void PryxRequest::mshutdown(int, int) {}
