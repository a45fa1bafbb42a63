/*
 * Holds one job as a snapshot of the daemon's answer and exposes it to PHP as Pallix\JobQueue\Job.
 * A Connector builds a Job from a protobuf message, from_protobuf() fills the members, and
 * create_php_obj() moves the result into a PHP object. The PHP getters then read those stored
 * members without a call to the daemon. Only refresh() goes back to it, through the connector the
 * job holds in ctx, and replaces the whole content at once. job_minit() has to run before any PHP
 * Job object is made.
 */
#include "jq/jq_connector.h"

#include "YLogger.h"

extern "C" {
#include "jq_job_arginfo.h"
}

namespace NorvPHP::JQ {

namespace {

using JobClass = ObjectClass<Job>;

YTime::Timestamp timestamp_of(const google::protobuf::Timestamp& t) { return {t.seconds(), t.nanos()}; }

}  // namespace

// Leaves ctx unset, so refresh() on such a job ends in NotInitialized.
Job::Job() { YLOG(YLogger::TRACE, "Job {} created uninitialized", static_cast<void*>(this)); }

// Sharing ownership of the connector keeps it alive for a later refresh(), even after its other
// holders let go.
Job::Job(std::shared_ptr<Connector> connector, const pallix::rpc::jobqueue::v1::Job& message) : ctx(std::move(connector)) {
    from_protobuf(message);
    YLOG(YLogger::TRACE, "Job {} created initialized from 0mq", static_cast<void*>(this));
}

Job::~Job() { YLOG(YLogger::TRACE, "Job {} destroyed", static_cast<void*>(this)); }

// The definition and schedule are cloned, so the two jobs can't change each other through them,
// while the connector stays shared. Members are listed by hand here, in operator== and in swap():
// a new field has to be added to all three, or it is lost on assignment and on refresh().
Job& Job::operator=(const Job& other) {
    if (this == &other)
        return *this;
    definition = other.definition ? other.definition->get_clone() : nullptr;
    schedule = other.schedule ? other.schedule->get_clone() : nullptr;
    ctx = other.ctx;
    id = other.id;
    queue_name = other.queue_name;
    queue_id = other.queue_id;
    type = other.type;
    options = other.options;
    status = other.status;
    retry_count = other.retry_count;
    creation_time = other.creation_time;
    scheduled_time = other.scheduled_time;
    completion_time = other.completion_time;
    output = other.output;
    return *this;
}

// The order of the terms matters: same_pointee() must rule out a schedule present on one side
// alone before other.schedule is dereferenced. Schedules of different PHP classes are unequal even
// when their values match. ctx is compared by identity, so the same job read through two
// connectors compares unequal.
bool Job::operator==(const Job& other) const {
    return same_pointee(definition, other.definition) && same_pointee(schedule, other.schedule) &&
           (!schedule || schedule->get_php_obj_ce() == other.schedule->get_php_obj_ce()) && ctx == other.ctx &&
           id == other.id && queue_name == other.queue_name && queue_id == other.queue_id && type == other.type &&
           options == other.options && status == other.status && retry_count == other.retry_count &&
           creation_time == other.creation_time && scheduled_time == other.scheduled_time &&
           completion_time == other.completion_time && output == other.output;
}

void Job::swap(Job& other) noexcept {
    std::swap(definition, other.definition);
    std::swap(schedule, other.schedule);
    std::swap(ctx, other.ctx);
    std::swap(id, other.id);
    std::swap(queue_name, other.queue_name);
    std::swap(queue_id, other.queue_id);
    std::swap(type, other.type);
    std::swap(options, other.options);
    std::swap(status, other.status);
    std::swap(retry_count, other.retry_count);
    std::swap(creation_time, other.creation_time);
    std::swap(scheduled_time, other.scheduled_time);
    std::swap(completion_time, other.completion_time);
    std::swap(output, other.output);
}

// A part the message lacks leaves its members as they were; the status alone is taken without a
// presence check.
void Job::from_protobuf(const pallix::rpc::jobqueue::v1::Job& message) {
    if (message.has_job_id()) {
        id = message.job_id().id();
        if (message.job_id().has_queue_id()) {
            queue_name = message.job_id().queue_id().name();
            queue_id = message.job_id().queue_id().id();
        }
    }
    if (message.has_definition()) {
        const auto& def = message.definition();
        // The range is checked before the narrowing cast: 259 becomes TYPE_UNKNOWN, where a bare
        // cast to uint8_t would turn it into 3.
        type = def.type() > 4 ? uint8_t{::JQ::Job::TYPE_UNKNOWN} : static_cast<uint8_t>(def.type());
        options = JobOptions(def.attrs());
        // create() may yield no definition, and then the body is dropped and getJobDefinition()
        // returns null.
        definition = JobDefinition::create(type, def.attrs());
        if (definition)
            definition->body = to_norv_string(def.body());
    }
    if (message.has_run_info()) {
        const auto& run = message.run_info();
        if (run.has_scheduled_time())
            scheduled_time = timestamp_of(run.scheduled_time());
        if (run.has_completion_time())
            completion_time = timestamp_of(run.completion_time());
        // An output that was never sent stays unset, which getOutput() reports as null, distinct
        // from an empty string.
        if (run.has_output())
            output = run.output();
        retry_count = run.retry_count();
    }
    if (message.has_creation_time())
        creation_time = timestamp_of(message.creation_time());
    // Same check before the cast: a status of 300 becomes STATUS_UNSET rather than wrapping to 44.
    status = message.status() > 11 ? ::JQ::Job::STATUS_UNSET : static_cast<uint8_t>(message.status());
    // Has to come after the run info is read, because the schedule is built from scheduled_time as
    // well as the attributes. Without both parts no schedule is made, and getSchedule() fails.
    if (message.has_definition() && message.has_run_info())
        schedule = Schedule::create(message.definition().attrs(), scheduled_time);
}

void Job::refresh() {
    if (!ctx)
        fail(::JQ::Error::NotInitialized, "The Job has no Job Queue connection");
    // The lookup goes by id alone, with no queue. Fetching into a separate object first means that
    // a throwing get_job() leaves this job untouched; the old content is freed with fresh.
    Job fresh = ctx->get_job(id, nullptr);
    swap(fresh);
}

bool create_php_obj(zval& out, Job&& value) { return JobClass::create_php_obj(out, std::move(value)); }

// The class entry must be registered before setup() can use it.
bool job_minit() {
    JobClass::setup(register_class_Pallix_JobQueue_Job());
    return true;
}

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;
using NorvPHP::JQ::JobClass;

ZEND_METHOD(Pallix_JobQueue_Job, getQueueName) {
    ZEND_PARSE_PARAMETERS_NONE();
    const std::string& name = JobClass::get(ZEND_THIS).queue_name;
    RETURN_STRINGL(name.data(), name.size());
}

ZEND_METHOD(Pallix_JobQueue_Job, getId) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_LONG(JobClass::get(ZEND_THIS).id);
}

ZEND_METHOD(Pallix_JobQueue_Job, getStatus) {
    ZEND_PARSE_PARAMETERS_NONE();
    const uint8_t status = JobClass::get(ZEND_THIS).status;
    // STATUS_UNSET is internal and has no PHP constant, so PHP sees null.
    if (status == JQ::Job::STATUS_UNSET)
        RETURN_NULL();
    RETURN_LONG(status);
}

ZEND_METHOD(Pallix_JobQueue_Job, getRetryCount) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_LONG(JobClass::get(ZEND_THIS).retry_count);
}

ZEND_METHOD(Pallix_JobQueue_Job, getOutput) {
    ZEND_PARSE_PARAMETERS_NONE();
    const auto& output = JobClass::get(ZEND_THIS).output;
    if (!output)
        RETURN_NULL();
    RETURN_STRINGL(output->data(), output->size());
}

ZEND_METHOD(Pallix_JobQueue_Job, getJobDefinition) {
    ZEND_PARSE_PARAMETERS_NONE();
    // The RETURN_ macros inside the lambda leave the lambda, not the method; the result reaches
    // PHP through return_value, captured by reference.
    guarded(JQ_WHERE(Job, getJobDefinition), [&] {
        const auto& definition = JobClass::get(ZEND_THIS).definition;
        zval object;
        if (definition && NorvPHP::JQ::create_php_obj(object, *definition))
            RETURN_COPY_VALUE(&object);
        RETURN_NULL();
    });
}

ZEND_METHOD(Pallix_JobQueue_Job, getSchedule) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Job, getSchedule), [&] {
        const auto& schedule = JobClass::get(ZEND_THIS).schedule;
        zval object;
        // The declared return type doesn't allow null, so a missing schedule is an error here,
        // unlike a missing definition.
        if (!schedule)
            NorvPHP::JQ::fail(JQ::Error::NotInitialized, "The Job is not properly initialized");
        if (NorvPHP::JQ::create_php_obj(object, *schedule))
            RETURN_COPY_VALUE(&object);
    });
}

ZEND_METHOD(Pallix_JobQueue_Job, getJobOptions) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Job, getJobOptions), [&] {
        zval object;
        // The options are copied first, so the job keeps its own when the returned object is
        // changed.
        if (NorvPHP::JQ::create_php_obj(object, NorvPHP::JQ::JobOptions(JobClass::get(ZEND_THIS).options)))
            RETURN_COPY_VALUE(&object);
    });
}

ZEND_METHOD(Pallix_JobQueue_Job, getCreationTime) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_date(return_value, JobClass::get(ZEND_THIS).creation_time);
}

ZEND_METHOD(Pallix_JobQueue_Job, getScheduledTime) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_date(return_value, JobClass::get(ZEND_THIS).scheduled_time);
}

// Gives the time known at the last fetch; a script that polls for completion has to call refresh()
// between reads.
ZEND_METHOD(Pallix_JobQueue_Job, getCompletionTime) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_date(return_value, JobClass::get(ZEND_THIS).completion_time);
}

ZEND_METHOD(Pallix_JobQueue_Job, refresh) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(Job, refresh), [&] { JobClass::get(ZEND_THIS).refresh(); });
}
