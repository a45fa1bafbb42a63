/*
 * Implements the PHP class JobQueue as a thin layer over a shared Connector. The constructor picks
 * the connector for an endpoint, and the other methods fetch it through JobQueue::get, which fails
 * when there is none. Queues that come back from the connector are moved into new PHP objects. The
 * method bodies run inside guarded, with a label naming the PHP method. The class has to be
 * registered through job_queue_minit before PHP code can use it.
 */
#include "jq/jq_connector.h"

#include "YLogger.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"

extern "C" {
#include "jq_job_queue_arginfo.h"
}

namespace NorvPHP::JQ {

// The native side of Pallix\JobQueue\JobQueue: the connector of its endpoint.
class JobQueue {
public:
    // A new instance has no connector yet; until init has run, get reports NotInitialized.
    JobQueue() { YLOG(YLogger::TRACE, "JobQueue::JobQueue instance {}", static_cast<void*>(this)); }
    ~JobQueue() { YLOG(YLogger::TRACE, "JobQueue::JobQueue instance {} destroyed", static_cast<void*>(this)); }
    // Assignment copies the shared pointer, so both objects then use one connector and compare
    // equal.
    JobQueue& operator=(const JobQueue&) = default;
    // Two JobQueue objects are equal when they talk through one connector.
    bool operator==(const JobQueue& other) const { return connector == other.connector; }

    // The old connector is dropped before the new one is requested. If the lookup throws, the
    // object is left without a connection instead of still pointing at the previous endpoint.
    void init(const std::optional<std::string>& endpoint) {
        connector.reset();
        connector = ConnectorHandler::instance()->get_connector(endpoint);
    }
    void done() { connector.reset(); }
    // The dereference below relies on fail not returning. The reference is borrowed, so it must
    // not outlive this object's hold on the connector.
    Connector& get() const {
        if (!connector)
            fail(::JQ::Error::NotInitialized, "The JobQueue has no Job Queue connection");
        return *connector;
    }

    // Ownership is shared, so resetting it here does not destroy a connector that others still
    // hold.
    std::shared_ptr<Connector> connector;
};

namespace {

using JobQueueClass = ObjectClass<JobQueue>;
using QueueClass = ObjectClass<Queue>;

// Hands the new object's only reference to the caller without raising its count. If creation
// fails, return_value is left untouched.
void return_queue(zval* return_value, Queue&& queue) {
    zval object;
    if (create_php_obj(object, std::move(queue)))
        RETURN_COPY_VALUE(&object);
}

// A Queue object, or a name that the engine's string rules accept.
struct QueueArg {
    // Argument parsing fills one of the two pointers. Both are borrowed from the PHP call's
    // arguments, so the struct must not be kept beyond the call.
    zend_object* object = nullptr;
    zend_string* name = nullptr;
    // Copies by explicit length, so a name containing a NUL byte is not cut short.
    std::string name_text() const {
        return object != nullptr ? QueueClass::get(object).name : std::string(ZSTR_VAL(name), ZSTR_LEN(name));
    }
};

}  // namespace

bool job_queue_minit() {
    JobQueueClass::setup(register_class_Pallix_JobQueue_JobQueue(), false);
    return true;
}

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;
using NorvPHP::JQ::JobQueueClass;

// Calling it again from PHP replaces the connector through init.
ZEND_METHOD(Pallix_JobQueue_JobQueue, __construct) {
    zend_string* endpoint = nullptr;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_STR_OR_NULL(endpoint)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, __construct), [&] {
        std::optional<std::string> given;
        // An omitted, null or empty endpoint, or one that starts with a NUL byte, leaves given
        // unset, and get_connector then receives no endpoint at all.
        if (endpoint != nullptr && ZSTR_LEN(endpoint) != 0 && ZSTR_VAL(endpoint)[0] != '\0')
            given.emplace(ZSTR_VAL(endpoint), ZSTR_LEN(endpoint));
        JobQueueClass::get(ZEND_THIS).init(given);
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, getQueues) {
    guarded(JQ_WHERE(JobQueue, getQueues), [&] {
        std::vector<NorvPHP::JQ::Queue> queues = JobQueueClass::get(ZEND_THIS).get().get_queues();
        array_init(return_value);
        for (NorvPHP::JQ::Queue& queue : queues) {
            // The id is saved first because the next step moves the queue away, after which its
            // fields should not be read.
            const int64_t id = queue.id;
            zval object;
            // The array is keyed by queue id, not by position: ids 3 and 7 give keys 3 and 7. The
            // array takes over the object's reference, a repeated id replaces the earlier entry,
            // and a queue whose object cannot be created is left out.
            if (NorvPHP::JQ::create_php_obj(object, std::move(queue)))
                zend_hash_index_update(Z_ARRVAL_P(return_value), id, &object);
        }
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, getDefaultQueue) {
    guarded(JQ_WHERE(JobQueue, getDefaultQueue), [&] {
        NorvPHP::JQ::return_queue(return_value, JobQueueClass::get(ZEND_THIS).get().get_default_queue());
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, getQueue) {
    zend_string* name;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, getQueue), [&] {
        NorvPHP::JQ::return_queue(return_value, JobQueueClass::get(ZEND_THIS).get().get_queue(
                                                    std::string(ZSTR_VAL(name), ZSTR_LEN(name))));
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, hasQueue) {
    zend_string* name;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, hasQueue), [&] {
        RETVAL_BOOL(JobQueueClass::get(ZEND_THIS).get().has_queue(std::string(ZSTR_VAL(name), ZSTR_LEN(name))));
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, addQueue) {
    zend_string* name;
    zend_object* definition = nullptr;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_STR(name)
        Z_PARAM_OPTIONAL
        Z_PARAM_OBJ_OF_CLASS_OR_NULL(definition, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::QueueDefinition>::ce)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, addQueue), [&] {
        using namespace NorvPHP::JQ;
        // Null tells the connector that no definition was given. Otherwise the pointer refers to
        // the native part of the PHP argument, which stays alive during the call.
        const QueueDefinition* native = definition ? &ObjectClass<QueueDefinition>::get(definition) : nullptr;
        return_queue(return_value, JobQueueClass::get(ZEND_THIS).get().create_queue(
                                       std::string(ZSTR_VAL(name), ZSTR_LEN(name)), native));
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, modifyQueue) {
    NorvPHP::JQ::QueueArg queue;
    zend_object* definition;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_OBJ_OF_CLASS_OR_STR(queue.object, NorvPHP::JQ::QueueClass::ce, queue.name)
        Z_PARAM_OBJ_OF_CLASS(definition, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::QueueDefinition>::ce)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, modifyQueue), [&] {
        using namespace NorvPHP::JQ;
        // A Queue argument serves only to supply its name here; the result is returned as a
        // separate object.
        return_queue(return_value, JobQueueClass::get(ZEND_THIS).get().modify_queue(
                                       queue.name_text(), ObjectClass<QueueDefinition>::get(definition)));
    });
}

ZEND_METHOD(Pallix_JobQueue_JobQueue, deleteQueue) {
    NorvPHP::JQ::QueueArg queue;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ_OF_CLASS_OR_STR(queue.object, NorvPHP::JQ::QueueClass::ce, queue.name)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobQueue, deleteQueue), [&] {
        using namespace NorvPHP::JQ;
        Connector& connector = JobQueueClass::get(ZEND_THIS).get();
        // The two cases use different overloads: a Queue object is passed by reference as a whole,
        // whereas a string gives only the name.
        if (queue.object != nullptr)
            connector.delete_queue(QueueClass::get(queue.object));
        else
            connector.delete_queue(queue.name_text());
    });
}
