/*
 * Keeps the state behind the job-queue PHP objects as plain C++ values and turns it into attribute
 * lists and back, field by field under numeric keys. A Job owns its definition and its schedule
 * through abstract bases: get_clone copies either one without knowing its class, and
 * get_php_obj_ce names the PHP class that goes with it. Queue and Job hold the Connector by shared
 * pointer, so it lives as long as one of them still needs it. The default constructors,
 * assignments and swaps serve the object pattern, which creates an empty value first and then
 * assigns a clone or swaps content in.
 */
#pragma once
// The native values behind the PHP classes of Pallix\JobQueue: job options, schedules, job
// definitions, queue definitions, queues and jobs, with their attribute-list forms.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CronSchedule.h"
#include "jq/jq_utils.h"

namespace NorvPHP::JQ {

class Connector;

// The optional fields start empty and priority starts at PRIORITY_UNSET, so an option that was
// never given can be told from one given as 0 or false.
class JobOptions {
public:
    JobOptions() = default;
    explicit JobOptions(const AttrList& list) { from_protobuf(list); }
    void swap(JobOptions& other) noexcept { std::swap(*this, other); }
    void reset() { *this = JobOptions(); }

    // One pair of write and read serves both list layouts; only the key table differs. The tables
    // overlap, so a list must be read with the layout it was written in: key 5 is the time-out in
    // a queue's list but the priority in a job's.
    void to_protobuf(AttrList& list) const { write(list, kJobKeys); }
    void to_queue_protobuf(AttrList& list) const { write(list, kQueueKeys); }
    void from_protobuf(const AttrList& list) { read(list, kJobKeys); }
    void from_queue_protobuf(const AttrList& list) { read(list, kQueueKeys); }
    bool operator==(const JobOptions&) const = default;

    uint8_t priority = ::JQ::Queue::PRIORITY_UNSET;
    std::optional<int32_t> timeout;
    std::optional<int32_t> allowed_retries;
    std::optional<int32_t> retry_wait_time;
    std::optional<int32_t> max_retry_wait_time;
    uint8_t retry_algorithm = 5;
    uint8_t persist_output = 3;
    std::optional<bool> validate_ssl;

    // priority, time-out, retries, retry wait, maximum retry wait, algorithm, persist, SSL.
    struct Keys {
        uint32_t key[8];
    };
    // Position alone ties an option to its key, so both tables must keep the order given above.
    // The third entry, for example, makes the retries key 10 in a job's list and key 6 in a
    // queue's.
    static constexpr Keys kJobKeys{{5, 9, 10, 11, 23, 22, 21, 19}};
    static constexpr Keys kQueueKeys{{4, 5, 6, 7, 19, 18, 16, 14}};

private:
    void write(AttrList& list, const Keys& keys) const;
    void read(const AttrList& list, const Keys& keys);
};

class Schedule {
public:
    // Virtual because free_object and the unique_ptr owners delete a concrete schedule through a
    // pointer to this base.
    virtual ~Schedule() = default;
    virtual std::unique_ptr<Schedule> get_clone() const = 0;
    virtual zend_class_entry* get_php_obj_ce() const = 0;
    // Copies the data and not the class: a RecurringSchedule that clones a ScheduledTime takes its
    // time and stays a RecurringSchedule. get_clone is the one that makes a new object of the same
    // class.
    void clone(const Schedule& other) {
        time = other.time;
        cron = other.cron;
    }
    void swap(Schedule& other) noexcept {
        std::swap(time, other.time);
        std::swap(cron, other.cron);
    }
    void reset() {
        time.reset();
        cron.reset();
    }
    virtual void to_protobuf(AttrList& list) const = 0;

    void set_cron(const zend_string* expression);
    // Leaves time as it is. emplace destroys the old expression before it builds the new one, so
    // if the CronSchedule constructor throws, cron ends up empty and does not keep its former
    // value.
    void set_cron(const std::string& expression) { cron.emplace(expression, true); }
    // Same time and expression (the PHP class is compared by the caller).
    bool operator==(const Schedule& other) const { return time == other.time && cron == other.cron; }
    void set_time(const YTime::Timestamp& t) { time = t; }
    // The schedule a job's attributes name, else one at `scheduled`, else none.
    static std::unique_ptr<Schedule> create(const AttrList& list, const std::optional<YTime::Timestamp>& scheduled);

    std::optional<YTime::Timestamp> time;
    std::optional<CronSchedule> cron;
};

class ScheduledTime final : public Schedule {
public:
    ScheduledTime() = default;
    explicit ScheduledTime(const YTime::Timestamp& t) { set_time(t); }
    std::unique_ptr<Schedule> get_clone() const override { return std::make_unique<ScheduledTime>(*this); }
    zend_class_entry* get_php_obj_ce() const override;
    void to_protobuf(AttrList& list) const override;
};

class RecurringSchedule final : public Schedule {
public:
    RecurringSchedule() = default;
    explicit RecurringSchedule(const std::string& expression) { set_cron(expression); }
    std::unique_ptr<Schedule> get_clone() const override { return std::make_unique<RecurringSchedule>(*this); }
    zend_class_entry* get_php_obj_ce() const override;
    void to_protobuf(AttrList& list) const override;
};

// One layout holds the fields of both job kinds, so the object pattern can store either kind
// behind a base pointer; the concrete class adds behaviour but no data.
class JobDefinition {
public:
    explicit JobDefinition(::JQ::Job::Type t);
    virtual ~JobDefinition();
    virtual zend_class_entry* get_php_obj_ce() const = 0;
    virtual std::unique_ptr<JobDefinition> get_clone() const = 0;
    // The assignment takes type along with the content, so both sides should be of the same
    // concrete class; an HttpJob given a CliJob's content would carry TYPE_CLI.
    void clone(const JobDefinition& other) { *this = other; }
    void swap(JobDefinition& other) noexcept;
    void reset();
    virtual void to_protobuf(AttrList& list) const;

    // An HTTP job for type 0, a command-line job for type 1, none otherwise.
    static std::unique_ptr<JobDefinition> create(uint8_t type, const AttrList& list);
    // Keeps the name only when given and not empty.
    void set_name(const zend_string* name);
    // Same content, the tables compared as PHP's == compares arrays (the PHP class is compared
    // by the caller).
    bool operator==(const JobDefinition& other) const;
    // ObjectClass::setup installs the get_gc handler because this method exists. A further table
    // member has to be handed over here too, or a cycle through its values would never be
    // collected.
    void add_to_gc(zend_get_gc_buffer* buffer) const {
        body_params.add_to(buffer);
        env.add_to(buffer);
        args.add_to(buffer);
    }

    NorvString name;
    ::JQ::Job::Type type;
    NorvString target;
    ::JQ::Job::HttpMethod http_method = ::JQ::Job::METHOD_UNDEFINED;
    ::JQ::Job::HttpContentType http_content_type = ::JQ::Job::CONTENT_TYPE_UNDEFINED;
    NorvString raw_body;
    OwnedArray body_params;
    OwnedArray env;  // environment of a command-line job, headers of an HTTP job
    OwnedArray args;
    NorvString body;  // as the daemon built it

protected:
    JobDefinition(::JQ::Job::Type t, const AttrList& list);
    // Protected, as are the other list constructor and the assignment: outside code copies through
    // get_clone or clone, which work on the whole definition.
    JobDefinition(const JobDefinition& other);
    JobDefinition& operator=(const JobDefinition&) = default;
    void from_protobuf(const AttrList& list);
};

class HttpJob final : public JobDefinition {
public:
    HttpJob();
    explicit HttpJob(const AttrList& list);
    HttpJob(const HttpJob& other);
    ~HttpJob() override;
    HttpJob& operator=(const HttpJob&) = default;
    zend_class_entry* get_php_obj_ce() const override;
    std::unique_ptr<JobDefinition> get_clone() const override { return std::make_unique<HttpJob>(*this); }
    void to_protobuf(AttrList& list) const override;
    void set_url(const zend_string* url);
    // Hides the base swap, so code that holds an HttpJob cannot exchange content with a CliJob by
    // mistake. create_php_obj in ObjectClass hands values over through this call.
    void swap(HttpJob& other) noexcept { JobDefinition::swap(other); }

    static void compile_url_pattern();
    static void release_url_pattern();
};

class CliJob final : public JobDefinition {
public:
    CliJob();
    explicit CliJob(const AttrList& list);
    CliJob(const CliJob& other);
    ~CliJob() override;
    CliJob& operator=(const CliJob&) = default;
    zend_class_entry* get_php_obj_ce() const override;
    std::unique_ptr<JobDefinition> get_clone() const override { return std::make_unique<CliJob>(*this); }
    void to_protobuf(AttrList& list) const override;
    void set_command(const zend_string* command);
    void swap(CliJob& other) noexcept { JobDefinition::swap(other); }
};

class QueueDefinition {
public:
    QueueDefinition() = default;
    // The members take their default values first, so the assignment starts from an unset priority
    // and a null options pointer. It is written by hand because a unique_ptr member rules out the
    // default copy.
    QueueDefinition(const QueueDefinition& other) { *this = other; }
    QueueDefinition& operator=(const QueueDefinition& other);
    void swap(QueueDefinition& other) noexcept {
        std::swap(priority, other.priority);
        std::swap(default_job_options, other.default_job_options);
    }
    // The declared copy operations suppress the implicit moves, so this assignment goes through
    // the copying operator= with a default value as its source.
    void reset() { *this = QueueDefinition(); }
    bool operator==(const QueueDefinition& other) const {
        // Options are compared by value, but absent options differ from present ones that are all
        // unset.
        return priority == other.priority && same_pointee(default_job_options, other.default_job_options);
    }
    void to_protobuf(AttrList& list) const;
    void from_protobuf(const AttrList& list);

    uint8_t priority = ::JQ::Queue::PRIORITY_UNSET;
    std::unique_ptr<JobOptions> default_job_options;
};

class Queue {
public:
    Queue();
    Queue(std::shared_ptr<Connector> connector, const pallix::rpc::jobqueue::v1::Queue& message);
    Queue(const Queue&) = default;
    Queue& operator=(const Queue&) = default;
    ~Queue();
    void swap(Queue& other) noexcept;
    void reset() {
        // The old content moves into the local and is destroyed with it on return, which also
        // gives up this queue's share of the connector.
        Queue empty;
        swap(empty);
    }
    void from_protobuf(const pallix::rpc::jobqueue::v1::Queue& message);
    // The connector, or NotInitialized.
    Connector& connector() const;
    // The connectors are compared by address: the same queue reached through two Connector objects
    // counts as two different values.
    bool operator==(const Queue& other) const {
        return ctx == other.ctx && valid == other.valid && status == other.status && name == other.name &&
               id == other.id && definition == other.definition;
    }

    std::shared_ptr<Connector> ctx;
    bool valid = false;
    uint8_t status = ::JQ::Queue::UNKNOWN;
    std::string name;
    int64_t id = -1;
    QueueDefinition definition;
};

class Job {
public:
    Job();
    Job(std::shared_ptr<Connector> connector, const pallix::rpc::jobqueue::v1::Job& message);
    // As in QueueDefinition, the members hold their defaults before the assignment runs, so it
    // never meets uninitialised pointers or ids.
    Job(const Job& other) { *this = other; }
    Job& operator=(const Job& other);
    ~Job();
    void swap(Job& other) noexcept;
    void reset() {
        Job empty;
        swap(empty);
    }
    void from_protobuf(const pallix::rpc::jobqueue::v1::Job& message);
    void refresh();
    bool operator==(const Job& other) const;
    // A default job has no definition, hence the test. The definition is the one member here with
    // PHP values in it; schedule, options and output hold native data.
    void add_to_gc(zend_get_gc_buffer* buffer) const {
        if (definition)
            definition->add_to_gc(buffer);
    }

    // Sole owner of a polymorphic value: a copied job needs its own definition, which get_clone
    // supplies in the right concrete class.
    std::unique_ptr<JobDefinition> definition;
    std::unique_ptr<Schedule> schedule;
    std::shared_ptr<Connector> ctx;
    int64_t id = -1;
    std::string queue_name;
    int64_t queue_id = -1;
    uint8_t type = ::JQ::Job::TYPE_UNKNOWN;
    JobOptions options;
    uint8_t status = ::JQ::Job::STATUS_UNSET;
    int32_t retry_count = 0;
    YTime::Timestamp creation_time;
    std::optional<YTime::Timestamp> scheduled_time;
    std::optional<YTime::Timestamp> completion_time;
    std::optional<std::string> output;
};

// The registries of the two interfaces: the native base behind an object of any registered
// class, and a new default value of a class.
template <typename Base>
struct Registry {
    using Getter = Base* (*)(zend_object*);
    using Factory = std::shared_ptr<Base> (*)();
    static void register_me(zend_class_entry* ce, Getter getter, Factory factory);
    static Base* get_me(zend_object* obj);
    static std::shared_ptr<Base> create(zend_class_entry* ce);
    // Has the form of the engine's handler that runs when a class implements the interface; a
    // FAILURE result makes the engine stop with a fatal error.
    static int interface_gets_implemented(zend_class_entry* iface, zend_class_entry* ce);
    static inline const char* refusal = nullptr;
    // Static in a template, so each Base has its own interface entry and its own refusal text.
    static inline zend_class_entry* iface = nullptr;
};

// Module start-up and shutdown of each class group.
bool schedule_minit();
bool job_options_minit();
bool queue_minit();
bool job_minit();
bool job_definition_minit();
void job_definition_mshutdown();
bool job_queue_minit();

// New PHP objects for native values (false: none could be made).
bool create_php_obj(zval& out, JobOptions&& value);
bool create_php_obj(zval& out, QueueDefinition&& value);
bool create_php_obj(zval& out, Queue&& value);
bool create_php_obj(zval& out, Job&& value);
bool create_php_obj(zval& out, JobDefinition& value);  // moves a copy of the concrete class
bool create_php_obj(zval& out, Schedule& value);

}  // namespace NorvPHP::JQ
