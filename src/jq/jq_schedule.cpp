/*
 * Implements the two kinds of job schedule, a fixed time and a cron expression, together with the
 * registry that links PHP classes to their C++ types. At module startup schedule_minit registers
 * the interface, then the two classes, and enters them in the registry. From then on a PHP object
 * can be resolved to its C++ value, and a value can be turned into a PHP object. Schedules travel
 * as entries of an attribute list, written by to_protobuf and read back by Schedule::create.
 * Registration has to come first, since lookups by class entry find nothing before it.
 */
#include "jq/jq_values.h"

#include <algorithm>
#include <map>
#include <vector>

extern "C" {
#include <ext/date/php_date.h>
#include "jq_schedule_arginfo.h"
}

namespace NorvPHP::JQ {

namespace {

using ScheduledTimeClass = ObjectClass<ScheduledTime, Schedule>;
using RecurringClass = ObjectClass<RecurringSchedule, Schedule>;
// Schedule::create reads the same two keys that the to_protobuf methods write, so a list written
// by one is read back as the same kind of schedule.
constexpr uint32_t kScheduledTimeKey = 7;
constexpr uint32_t kCronKey = 8;

// The vector is scanned for instanceof checks; the maps answer lookups by exact class entry.
// register_me fills all three together.
template <typename Base>
struct RegistryData {
    std::vector<zend_class_entry*> entries;
    std::map<zend_class_entry*, typename Registry<Base>::Getter> getters;
    std::map<zend_class_entry*, typename Registry<Base>::Factory> factories;
};

template <typename Base>
RegistryData<Base>& registry() {
    // A function-local static gives one registry per Base, built on first use, so it does not
    // depend on the initialization order of globals.
    static RegistryData<Base> data;
    return data;
}

// The factory builds a default-constructed Concrete, so a class registered here needs a default
// constructor.
template <typename Concrete, typename Base>
void register_class(zend_class_entry* ce) {
    Registry<Base>::register_me(
        ce, [](zend_object* obj) { return PhpObj<Base>::of(obj)->value; },
        []() -> std::shared_ptr<Base> { return std::make_shared<Concrete>(); });
}

}  // namespace

template <typename Base>
void Registry<Base>::register_me(zend_class_entry* ce, Getter getter, Factory factory) {
    auto& data = registry<Base>();
    // The first registration of a class wins. Returning before the push also keeps duplicates out
    // of entries.
    if (data.getters.count(ce) != 0)
        return;
    data.entries.push_back(ce);
    data.getters.emplace(ce, getter);
    data.factories.emplace(ce, factory);
}

template <typename Base>
Base* Registry<Base>::get_me(zend_object* obj) {
    if (obj == nullptr)
        return nullptr;
    auto& getters = registry<Base>().getters;
    // Matches the exact class of the object: a subclass that was not registered itself gives null.
    auto it = getters.find(obj->ce);
    return it != getters.end() ? it->second(obj) : nullptr;
}

template <typename Base>
std::shared_ptr<Base> Registry<Base>::create(zend_class_entry* ce) {
    auto& factories = registry<Base>().factories;
    auto it = factories.find(ce);
    return it != factories.end() ? it->second() : nullptr;
}

template <typename Base>
int Registry<Base>::interface_gets_implemented(zend_class_entry*, zend_class_entry* ce) {
    // Internal classes pass unchecked. This is needed at startup, because the schedule classes
    // implement the interface before they are entered in the registry.
    if (ce->type == ZEND_INTERNAL_CLASS)
        return SUCCESS;
    for (zend_class_entry* registered : registry<Base>().entries)
        if (ce == registered || instanceof_function(ce, registered))
            return SUCCESS;
    // Ends the script with a fatal error, so the return below serves the signature.
    zend_error_noreturn(E_ERROR, "%s", refusal);
    return FAILURE;
}

// The member templates are defined in this source file, so another Base needs its own
// instantiation line here to link.
template struct Registry<JobDefinition>;
template struct Registry<Schedule>;

void Schedule::set_cron(const zend_string* expression) {
    // Clearing first means a null expression leaves the schedule without a cron instead of keeping
    // the old one.
    cron.reset();
    if (expression != nullptr)
        set_cron(std::string(ZSTR_VAL(expression), ZSTR_LEN(expression)));
}

// The fixed time wins over the cron entry, and the scheduled argument is used when neither key is
// present. A key that holds the wrong type gives null at once; it does not fall through to the
// next choice.
std::unique_ptr<Schedule> Schedule::create(const AttrList& list, const std::optional<YTime::Timestamp>& scheduled) {
    const auto& attrs = list.attrs();
    if (auto at = attrs.find(kScheduledTimeKey); at != attrs.end()) {
        if (!at->second.has_timestamp_value())
            return nullptr;
        const auto& t = at->second.timestamp_value();
        return std::make_unique<ScheduledTime>(YTime::Timestamp{t.seconds(), t.nanos()});
    }
    if (auto cron = attrs.find(kCronKey); cron != attrs.end())
        return cron->second.has_string_value() ? std::make_unique<RecurringSchedule>(cron->second.string_value())
                                               : nullptr;
    if (scheduled)
        return std::make_unique<ScheduledTime>(*scheduled);
    return nullptr;
}

zend_class_entry* ScheduledTime::get_php_obj_ce() const { return ScheduledTimeClass::ce; }
zend_class_entry* RecurringSchedule::get_php_obj_ce() const { return RecurringClass::ce; }

void ScheduledTime::to_protobuf(AttrList& list) const {
    if (time)
        write_timestamp(list, kScheduledTimeKey, *time);
}

void RecurringSchedule::to_protobuf(AttrList& list) const {
    // An invalid expression is left out of the list, as is a missing one.
    if (cron && cron->valid())
        write_string(list, kCronKey, cron->expression());
}

bool create_php_obj(zval& out, Schedule& value) {
    // object_init_ex does not run the PHP constructor; the state comes from the clone below. The
    // virtual get_php_obj_ce picks the class that fits the value.
    if (object_init_ex(&out, value.get_php_obj_ce()) != SUCCESS)
        return false;
    PhpObj<Schedule>::of(Z_OBJ(out))->value->clone(value);
    return true;
}

// The order matters: the refusal text and the hook are in place before any class implements the
// interface, and setup must run before the ce it provides is passed to register_class.
bool schedule_minit() {
    zend_class_entry* iface = register_class_Pallix_JobQueue_Schedule();
    Registry<Schedule>::refusal = "Pallix\\JobQueue\\Schedule interface can't be implemented by user classes";
    iface->interface_gets_implemented = Registry<Schedule>::interface_gets_implemented;
    Registry<Schedule>::iface = iface;
    ScheduledTimeClass::setup(register_class_Pallix_JobQueue_ScheduledTime(iface));
    register_class<ScheduledTime, Schedule>(ScheduledTimeClass::ce);
    RecurringClass::setup(register_class_Pallix_JobQueue_RecurringSchedule(iface));
    register_class<RecurringSchedule, Schedule>(RecurringClass::ce);
    return true;
}

// The job-definition registry shares the registration helper.
void register_job_definition_class(zend_class_entry* ce, bool http);
// register_class is local to this file, so other files register job classes through this function.
// The flag selects which C++ type the factory creates.
void register_job_definition_class(zend_class_entry* ce, bool http) {
    if (http)
        register_class<HttpJob, JobDefinition>(ce);
    else
        register_class<CliJob, JobDefinition>(ce);
}

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;

ZEND_METHOD(Pallix_JobQueue_ScheduledTime, __construct) {
    zend_object* date;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ_OF_CLASS(date, php_date_get_interface_ce())
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(ScheduledTime, __construct), [&] {
        using namespace NorvPHP::JQ;
        // A subclass of DateTime that does not call the parent constructor passes the type check
        // but has no time yet.
        if (!is_php_date_time_initialized(date))
            fail(::JQ::Error::InvalidArgument, "The DateTime object has not been correctly initialized");
        ScheduledTimeClass::get(ZEND_THIS).set_time(get_timestamp_from_php_date_time(*date));
    });
}

ZEND_METHOD(Pallix_JobQueue_ScheduledTime, getSchedule) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_date(return_value, NorvPHP::JQ::ScheduledTimeClass::get(ZEND_THIS).time);
}

ZEND_METHOD(Pallix_JobQueue_RecurringSchedule, __construct) {
    zend_string* crontab;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(crontab)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(RecurringSchedule, __construct), [&] {
        using namespace NorvPHP::JQ;
        RecurringSchedule& schedule = RecurringClass::get(ZEND_THIS);
        // The expression is stored before it is checked, so a failed constructor can leave an
        // invalid cron in the object. That is why getSchedule and to_protobuf test valid() again.
        schedule.set_cron(crontab);
        if (!schedule.cron)
            fail(::JQ::Error::InvalidArgument, "Invalid cron expression");
        if (!schedule.cron->valid())
            fail(::JQ::Error::InvalidArgument, schedule.cron->error());
    });
}

ZEND_METHOD(Pallix_JobQueue_RecurringSchedule, getSchedule) {
    ZEND_PARSE_PARAMETERS_NONE();
    const auto& cron = NorvPHP::JQ::RecurringClass::get(ZEND_THIS).cron;
    if (cron && cron->valid())
        RETURN_STRINGL(cron->expression().data(), cron->expression().size());
    RETURN_NULL();
}
