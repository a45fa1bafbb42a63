/*
 * Implements the PHP classes QueueDefinition and Queue, along with the conversion between them and
 * the protobuf messages. A definition holds a priority and optional default job options, and PHP
 * code gets copies of both. A Queue holds a snapshot of name, id, status and definition plus a
 * shared connector; its plain getters read the snapshot, while refresh, state changes and job
 * calls go through the connector. queue_minit must register both classes before their class
 * entries are used to check arguments.
 */
#include "jq/jq_connector.h"

#include "YLogger.h"

extern "C" {
#include "jq_queue_arginfo.h"
}

namespace NorvPHP::JQ {

namespace {

using DefinitionClass = ObjectClass<QueueDefinition>;
using QueueClass = ObjectClass<Queue>;
// Attribute key of the priority, used for both writing and reading, so the two directions must
// change together.
constexpr uint32_t kPriorityKey = 2;
// Highest attribute key accepted when reading; 19 is still allowed, while 20 is logged and
// skipped.
constexpr uint32_t kLastQueueKey = 19;

// The range is checked on the full-width integer before narrowing. Cast first, 256 would turn into
// 0 and pass as a valid priority.
uint8_t checked_priority(zend_long priority) {
    if (priority < 0 || priority > 3)
        fail(::JQ::Error::InvalidArgument, "Invalid $priority value");
    return static_cast<uint8_t>(priority);
}

}  // namespace

// A deep copy is needed because the options are held by a unique pointer. Afterwards the two
// definitions share nothing, and absent options in the source clear those of the target.
QueueDefinition& QueueDefinition::operator=(const QueueDefinition& other) {
    if (this != &other) {
        priority = other.priority;
        default_job_options = other.default_job_options ? std::make_unique<JobOptions>(*other.default_job_options)
                                                        : nullptr;
    }
    return *this;
}

// An unset priority is not written at all, which lets the receiver tell it from 0, a real
// priority. The job options add their attributes to the same list.
void QueueDefinition::to_protobuf(AttrList& list) const {
    if (priority != ::JQ::Queue::PRIORITY_UNSET)
        write_int(list, kPriorityKey, priority);
    if (default_job_options)
        default_job_options->to_queue_protobuf(list);
}

void QueueDefinition::from_protobuf(const AttrList& list) {
    for (const auto& [key, value] : list.attrs()) {
        // Unknown keys and empty values are logged and skipped, so one odd attribute does not make
        // the whole queue unreadable.
        if (key > kLastQueueKey || value.value_case() == ProtoZVal::VALUE_NOT_SET) {
            YLOG(YLogger::WARNING, "Invalid queue attribute {}", key);
            continue;
        }
        if (key == kPriorityKey) {
            // The test comes before the cast to 8 bits. A rejected value only causes a warning and
            // leaves the priority as it was.
            if (value.has_int_value() && value.int_value() >= 0 && value.int_value() <= 3)
                priority = static_cast<uint8_t>(value.int_value());
            else
                YLOG(YLogger::WARNING, "Invalid queue priority value");
        }
    }
    // A fresh options object is built even when the list has no job attributes, so old options
    // never linger. It reads the whole list itself, which is why the loop above passes over the
    // other valid keys silently.
    default_job_options = std::make_unique<JobOptions>();
    default_job_options->from_queue_protobuf(list);
}

// Without a connector, any operation that needs one ends in the NotInitialized error of
// connector().
Queue::Queue() { YLOG(YLogger::TRACE, "Queue {} instance uninitialized", static_cast<void*>(this)); }

Queue::Queue(std::shared_ptr<Connector> connector, const pallix::rpc::jobqueue::v1::Queue& message)
    : ctx(std::move(connector)), valid(true) {
    // Has to precede the trace line, which prints the name read from the message.
    from_protobuf(message);
    YLOG(YLogger::TRACE, "Queue {} instance ({}) created with 0mq connector {}", static_cast<void*>(this), name,
         static_cast<void*>(ctx.get()));
}

Queue::~Queue() { YLOG(YLogger::TRACE, "JobQueue::Queue instance {} destroyed", static_cast<void*>(this)); }

// Exchanges every field including the connector, so each snapshot stays with the connection it
// came from.
void Queue::swap(Queue& other) noexcept {
    std::swap(ctx, other.ctx);
    std::swap(valid, other.valid);
    std::swap(status, other.status);
    std::swap(name, other.name);
    std::swap(id, other.id);
    definition.swap(other.definition);
}

void Queue::from_protobuf(const pallix::rpc::jobqueue::v1::Queue& message) {
    name = message.queue_id().name();
    id = message.queue_id().id();
    // A status number above 2, for example 5, is mapped to UNKNOWN before it is narrowed to 8
    // bits.
    status = message.status() > 2 ? uint8_t{::JQ::Queue::UNKNOWN} : static_cast<uint8_t>(message.status());
    definition.from_protobuf(message.attrs());
}

// The common gate for operations that need the daemon. It relies on fail not returning, and the
// Queue keeps ownership of the connector.
Connector& Queue::connector() const {
    if (!ctx)
        fail(::JQ::Error::NotInitialized, "The Queue has no Job Queue connection");
    return *ctx;
}

bool create_php_obj(zval& out, QueueDefinition&& value) { return DefinitionClass::create_php_obj(out, std::move(value)); }
bool create_php_obj(zval& out, Queue&& value) { return QueueClass::create_php_obj(out, std::move(value)); }

bool queue_minit() {
    DefinitionClass::setup(register_class_Pallix_JobQueue_QueueDefinition());
    QueueClass::setup(register_class_Pallix_JobQueue_Queue());
    return true;
}

// A PHP array of Job objects, in the daemon's order.
void return_jobs(zval* return_value, std::vector<Job>&& jobs);
// Builds a list with keys from 0. The size is only a preallocation: a job whose object cannot be
// created is skipped, so the result may be shorter than the input.
void return_jobs(zval* return_value, std::vector<Job>&& jobs) {
    array_init_size(return_value, static_cast<uint32_t>(jobs.size()));
    for (Job& job : jobs) {
        zval object;
        if (create_php_obj(object, std::move(job)))
            add_next_index_zval(return_value, &object);
    }
}

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;
using NorvPHP::JQ::DefinitionClass;
using NorvPHP::JQ::QueueClass;

ZEND_METHOD(Pallix_JobQueue_QueueDefinition, __construct) {
    zend_long priority = 0;
    // Needed because 0 is a valid priority: the flag alone separates null from an explicit 0.
    bool priority_null = true;
    zend_object* options = nullptr;
    ZEND_PARSE_PARAMETERS_START(0, 2)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG_OR_NULL(priority, priority_null)
        Z_PARAM_OBJ_OF_CLASS_OR_NULL(options, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::JobOptions>::ce)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(QueueDefinition, __construct), [&] {
        using namespace NorvPHP::JQ;
        QueueDefinition& definition = DefinitionClass::get(ZEND_THIS);
        // Null keeps the current priority. The check runs before either field is written, so an
        // invalid value such as 4 leaves the definition unchanged.
        const uint8_t checked = priority_null ? definition.priority : checked_priority(priority);
        definition.priority = checked;
        // Stores a copy, so later changes to the caller's JobOptions object do not reach this
        // definition.
        if (options != nullptr)
            definition.default_job_options = std::make_unique<JobOptions>(ObjectClass<JobOptions>::get(options));
    });
}

ZEND_METHOD(Pallix_JobQueue_QueueDefinition, getPriority) {
    ZEND_PARSE_PARAMETERS_NONE();
    const uint8_t priority = DefinitionClass::get(ZEND_THIS).priority;
    // The internal unset marker is translated to null and never shows up in PHP as a number.
    if (priority == JQ::Queue::PRIORITY_UNSET)
        RETURN_NULL();
    RETURN_LONG(priority);
}

ZEND_METHOD(Pallix_JobQueue_QueueDefinition, getDefaultJobOptions) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(QueueDefinition, getDefaultJobOptions), [&] {
        const auto& options = DefinitionClass::get(ZEND_THIS).default_job_options;
        zval object;
        // PHP receives a copy. Changing it has no effect on the definition until it is passed to
        // setDefaultJobOptions.
        if (options && NorvPHP::JQ::create_php_obj(object, NorvPHP::JQ::JobOptions(*options)))
            RETURN_COPY_VALUE(&object);
        RETURN_NULL();
    });
}

ZEND_METHOD(Pallix_JobQueue_QueueDefinition, setPriority) {
    zend_long priority;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(priority)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(QueueDefinition, setPriority), [&] {
        // If the check fails, the assignment does not happen and the old priority remains.
        DefinitionClass::get(ZEND_THIS).priority = NorvPHP::JQ::checked_priority(priority);
        // Returns the same object for chaining, with an added reference, because the caller will
        // release the one it receives.
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

ZEND_METHOD(Pallix_JobQueue_QueueDefinition, setDefaultJobOptions) {
    zend_object* options;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ_OF_CLASS(options, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::JobOptions>::ce)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(QueueDefinition, setDefaultJobOptions), [&] {
        using namespace NorvPHP::JQ;
        // The argument cannot be null, so this method replaces the options but cannot remove them.
        DefinitionClass::get(ZEND_THIS).default_job_options =
            std::make_unique<JobOptions>(ObjectClass<JobOptions>::get(options));
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, getName) {
    ZEND_PARSE_PARAMETERS_NONE();
    const std::string& name = QueueClass::get(ZEND_THIS).name;
    RETURN_STRINGL(name.data(), name.size());
}

ZEND_METHOD(Pallix_JobQueue_Queue, getId) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_LONG(QueueClass::get(ZEND_THIS).id);
}

ZEND_METHOD(Pallix_JobQueue_Queue, getStatus) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Reads the stored snapshot without asking the daemon, so it may be out of date until refresh
    // is called.
    RETURN_LONG(QueueClass::get(ZEND_THIS).status);
}

ZEND_METHOD(Pallix_JobQueue_Queue, getDefinition) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Queue, getDefinition), [&] {
        zval object;
        // Wraps a copy; editing the returned definition does not alter this Queue.
        if (NorvPHP::JQ::create_php_obj(object, NorvPHP::JQ::QueueDefinition(QueueClass::get(ZEND_THIS).definition)))
            RETURN_COPY_VALUE(&object);
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, refresh) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Queue, refresh), [&] {
        NorvPHP::JQ::Queue& queue = QueueClass::get(ZEND_THIS);
        // The connector gets the native queue by reference, so the existing PHP object is updated
        // and no new one is returned.
        queue.connector().refresh_queue(queue);
    });
}

// suspend and resume: the time-out travels as a signed 32-bit number of seconds.
static void change_state(INTERNAL_FUNCTION_PARAMETERS, const char* where, bool suspend) {
    zend_long timeout = 0;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(timeout)
    ZEND_PARSE_PARAMETERS_END();
    guarded(where, [&] {
        using namespace NorvPHP::JQ;
        Queue& queue = QueueClass::get(ZEND_THIS);
        // Fetched before the time-out is examined, so a queue without a connection reports
        // NotInitialized even if the time-out is also too large.
        Connector& connector = queue.connector();
        // The wait budget is counted in 32-bit milliseconds.
        if (timeout > 2147483)
            fail(::JQ::Error::InvalidArgument, "$timeout must be less than 2147484");
        // The limit above makes the cast fit: 2147483 seconds are 2147483000 ms, below the 32-bit
        // maximum of 2147483647, whereas 2147484 seconds would exceed it. Negative values are
        // raised to 0, so -5 behaves like 0.
        const auto seconds = static_cast<int32_t>(std::max<zend_long>(timeout, 0));
        if (suspend)
            connector.suspend_queue(queue, seconds);
        else
            connector.resume_queue(queue, seconds);
    });
}

// Both methods share one body; the flag selects the connector call, and the label keeps errors
// attributed to the right PHP method.
ZEND_METHOD(Pallix_JobQueue_Queue, suspend) { change_state(INTERNAL_FUNCTION_PARAM_PASSTHRU, JQ_WHERE(Queue, suspend), true); }
ZEND_METHOD(Pallix_JobQueue_Queue, resume) { change_state(INTERNAL_FUNCTION_PARAM_PASSTHRU, JQ_WHERE(Queue, resume), false); }

ZEND_METHOD(Pallix_JobQueue_Queue, getJobs) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Queue, getJobs), [&] {
        NorvPHP::JQ::Queue& queue = QueueClass::get(ZEND_THIS);
        NorvPHP::JQ::return_jobs(return_value, queue.connector().get_jobs(queue));
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, getJobsByName) {
    zend_string* name;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(Queue, getJobsByName), [&] {
        NorvPHP::JQ::Queue& queue = QueueClass::get(ZEND_THIS);
        // The name is copied by length into a std::string, and matching is left to the connector.
        // The result has the same list form as getJobs.
        NorvPHP::JQ::return_jobs(return_value, queue.connector().get_jobs_by_name(
                                                   queue, std::string(ZSTR_VAL(name), ZSTR_LEN(name))));
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, getJob) {
    zend_long id;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(id)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(Queue, getJob), [&] {
        NorvPHP::JQ::Queue& queue = QueueClass::get(ZEND_THIS);
        zval object;
        // With a single job there is nothing to skip to, so a failed object creation is an error
        // here, unlike in return_jobs.
        if (!NorvPHP::JQ::create_php_obj(object, queue.connector().get_job(id, &queue)))
            NorvPHP::JQ::fail(JQ::Error::ServerError, "Daemon failed to retrieve the job");
        RETURN_COPY_VALUE(&object);
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, scheduleJob) {
    zend_object* job;
    zend_object* schedule = nullptr;
    zend_object* options = nullptr;
    ZEND_PARSE_PARAMETERS_START(1, 3)
        Z_PARAM_OBJ_OF_CLASS(job, NorvPHP::JQ::Registry<NorvPHP::JQ::JobDefinition>::iface)
        Z_PARAM_OPTIONAL
        Z_PARAM_OBJ_OF_CLASS_OR_NULL(schedule, NorvPHP::JQ::Registry<NorvPHP::JQ::Schedule>::iface)
        Z_PARAM_OBJ_OF_CLASS_OR_NULL(options, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::JobOptions>::ce)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(Queue, scheduleJob), [&] {
        using namespace NorvPHP::JQ;
        Queue& queue = QueueClass::get(ZEND_THIS);
        // Looks up the native definition behind the PHP object. Satisfying the interface check
        // during parsing is not enough; if no native part is found, the call ends before the
        // connector is touched.
        const JobDefinition* definition = Registry<JobDefinition>::get_me(job);
        if (definition == nullptr)
            fail(::JQ::Error::InvalidArgument, "Invalid $job value");
        zval object;
        // Omitted options go through as a null pointer. The job returned by the connector is moved
        // into a new PHP object, and failure to create that object is reported as a server error.
        if (!create_php_obj(object, queue.connector().queue_job(queue, *definition,
                                                                options ? &ObjectClass<JobOptions>::get(options) : nullptr,
                                                                Registry<Schedule>::get_me(schedule))))
            fail(::JQ::Error::ServerError, "Daemon failed to queue the job");
        RETURN_COPY_VALUE(&object);
    });
}

ZEND_METHOD(Pallix_JobQueue_Queue, cancelJob) {
    // Null here means that the caller passed an integer, since id alone cannot tell: 0 is both its
    // default and a possible argument.
    zend_object* job = nullptr;
    zend_long id = 0;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ_OF_CLASS_OR_LONG(job, NorvPHP::JQ::ObjectClass<NorvPHP::JQ::Job>::ce, id)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(Queue, cancelJob), [&] {
        using namespace NorvPHP::JQ;
        Queue& queue = QueueClass::get(ZEND_THIS);
        Connector& connector = queue.connector();
        // A job that never came from the daemon has no id to cancel, as -1 is none.
        Job* target = job != nullptr ? &ObjectClass<Job>::get(job) : nullptr;
        const int64_t job_id = target != nullptr ? target->id : id;
        // Covers both forms of the argument, an unsent Job as well as a negative integer. An id of
        // 0 passes and is left to the connector.
        if (job_id < 0)
            fail(::JQ::Error::InvalidArgument, "Invalid $job value");
        // The status below changes only once this call has returned; if it throws, the Job object
        // keeps its old status. When just an id was given, no PHP object is updated, so other Job
        // objects for that id still show their earlier status.
        connector.delete_job(queue, job_id);
        if (target != nullptr)
            target->status = ::JQ::Job::STATUS_REMOVED;
    });
}
