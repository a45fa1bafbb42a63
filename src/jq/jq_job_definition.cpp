/*
 * Backs the PHP classes HTTPJob and CLIJob with the C++ types HttpJob and CliJob, which share the
 * fields and the attribute reader of JobDefinition. A PHP method parses its arguments, runs checks
 * that can fail inside guarded(), stores into the C++ value behind the object and, if it is a
 * setter, returns that object for chaining. to_protobuf turns the fields into numbered attributes,
 * create() and from_protobuf rebuild a definition from them, and create_php_obj wraps one in the
 * matching PHP class. job_definition_minit has to run first, since it registers the classes and
 * compiles the pattern set_url needs.
 */
#include "jq/jq_values.h"

#include <re2/re2.h>

#include <algorithm>

#include "YLogger.h"
#include "YUtils.h"

extern "C" {
#include "jq_job_definition_arginfo.h"
}

namespace NorvPHP::JQ {

// The flag tells the two job classes apart: job_definition_minit passes true for HTTPJob and false
// for CLIJob.
void register_job_definition_class(zend_class_entry* ce, bool http);

namespace {

using HttpClass = ObjectClass<HttpJob, JobDefinition>;
using CliClass = ObjectClass<CliJob, JobDefinition>;
// Shared by all HttpJob values of the process: set at module startup, freed at module shutdown.
// While it is null, set_url refuses every URL.
RE2* g_url_pattern = nullptr;

// Attribute numbers used by both to_protobuf and from_protobuf. A change here also changes how
// lists written with the old numbers are read.
enum Key : uint32_t {
    kType = 1,
    kName = 3,
    kTarget = 6,
    kBodyParams = 12,
    kEnv = 13,
    kArgs = 14,
    kMethod = 15,
    kContentType = 16,
    kRawBody = 17,
};

// Leaves the attribute out for a null string, so absence in the list means "not set". An empty
// string that is not null is still written.
void write_norv_string(AttrList& list, uint32_t key, const NorvString& text) {
    if (text.get() != nullptr)
        write_string(list, key, text.view());
}

// Maps a null string to PHP null, which is how an unset name or target reaches the script.
void return_norv_string(zval* return_value, const NorvString& text) {
    if (text.get() == nullptr)
        RETURN_NULL();
    // The copy form takes a reference of its own, so the returned string stays valid if the job
    // later replaces the field.
    RETURN_STR_COPY(text.get());
}

::JQ::Job::HttpMethod checked_method(const zend_string* method) {
    // A null method is looked up as empty text, which spares the lookup from a null pointer.
    const auto value = ::JQ::Job::http_method_attr(method ? std::string_view(ZSTR_VAL(method), ZSTR_LEN(method)) : "");
    if (value == ::JQ::Job::METHOD_UNDEFINED)
        fail(::JQ::Error::InvalidArgument,
             fmt::format("Invalid $method '{}'", method ? std::string_view(ZSTR_VAL(method), ZSTR_LEN(method)) : ""));
    return value;
}

::JQ::Job::HttpContentType checked_content_type(zend_long value) {
    // The accepted range 0 to 2 matches the CONTENT_TYPE constants registered on HTTPJob. The test
    // comes before the cast, so no other number becomes an enum value here.
    if (value < 0 || value > 2)
        fail(::JQ::Error::InvalidMethod, "Invalid $contentType value");
    return static_cast<::JQ::Job::HttpContentType>(value);
}

// Reaches the value through the base type, so one helper serves HTTPJob and CLIJob objects alike.
// The reference belongs to the PHP object and must not outlive it.
JobDefinition& definition_of(zval* object) { return *PhpObj<JobDefinition>::of(Z_OBJ_P(object))->value; }

// Null and empty count as different: a name that was never set does not equal one set to empty
// text, although both views have length zero.
bool same_text(const NorvString& a, const NorvString& b) {
    return (a.get() == nullptr) == (b.get() == nullptr) && a.view() == b.view();
}

// Control characters (line breaks, NUL, DEL...) never belong in a URL sent on.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
        // character. As unsigned it is 195 and is let through.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

JobDefinition::JobDefinition(::JQ::Job::Type t) : type(t) {
    YLOG(YLogger::TRACE, "JobDefinition {} created", static_cast<void*>(this));
}

// The type comes from the caller and not from the list, because from_protobuf skips the kType
// attribute.
JobDefinition::JobDefinition(::JQ::Job::Type t, const AttrList& list) : type(t) {
    from_protobuf(list);
    YLOG(YLogger::TRACE, "JobDefinition {} created and initialized from protobuf", static_cast<void*>(this));
}

// Leaves the copying of the fields to the assignment operator, so both ways of copying follow the
// same rules.
JobDefinition::JobDefinition(const JobDefinition& other) : type(other.type) {
    *this = other;
    YLOG(YLogger::TRACE, "JobDefinition {} created", static_cast<void*>(this));
}

JobDefinition::~JobDefinition() { YLOG(YLogger::TRACE, "JobDefinition {} destroyed", static_cast<void*>(this)); }

// Compares the stored fields, body included, so two jobs with the same parameters differ when only
// one of them has a body. A field added to the class has to be added here, in swap and in reset.
bool JobDefinition::operator==(const JobDefinition& other) const {
    return type == other.type && same_text(name, other.name) && same_text(target, other.target) &&
           http_method == other.http_method && http_content_type == other.http_content_type &&
           same_text(raw_body, other.raw_body) && same_text(body, other.body) && body_params == other.body_params &&
           env == other.env && args == other.args;
}

// Each HttpJob logs two creation lines with trace on, the base line first. Destruction logs them
// the other way round.
HttpJob::HttpJob() : JobDefinition(::JQ::Job::TYPE_HTTP) {
    YLOG(YLogger::TRACE, "JobQueue::HttpJob instance {} created", static_cast<void*>(this));
}
// The base constructor does all the reading; HttpJob adds no fields of its own to the list
// handling here.
HttpJob::HttpJob(const AttrList& list) : JobDefinition(::JQ::Job::TYPE_HTTP, list) {
    YLOG(YLogger::TRACE, "JobQueue::HttpJob instance {} created and initialized from protobuf", static_cast<void*>(this));
}
HttpJob::HttpJob(const HttpJob& other) : JobDefinition(other) {
    YLOG(YLogger::TRACE, "JobQueue::HttpJob instance {} created", static_cast<void*>(this));
}
HttpJob::~HttpJob() { YLOG(YLogger::TRACE, "JobQueue::HttpJob instance {} destroyed", static_cast<void*>(this)); }

CliJob::CliJob() : JobDefinition(::JQ::Job::TYPE_CLI) {
    YLOG(YLogger::TRACE, "JobQueue::CliJob instance {} created", static_cast<void*>(this));
}
CliJob::CliJob(const AttrList& list) : JobDefinition(::JQ::Job::TYPE_CLI, list) {
    YLOG(YLogger::TRACE, "JobQueue::CliJob instance {} created and initialized from protobuf", static_cast<void*>(this));
}
CliJob::CliJob(const CliJob& other) : JobDefinition(other) {
    YLOG(YLogger::TRACE, "JobQueue::CliJob instance {} created", static_cast<void*>(this));
}
CliJob::~CliJob() { YLOG(YLogger::TRACE, "JobQueue::CliJob instance {} destroyed", static_cast<void*>(this)); }

// Exchanges the type together with the fields, so what each side holds stays consistent with its
// type. It does not change the C++ class of either object, so swapping an HttpJob with a CliJob
// would leave each with the other's type number.
void JobDefinition::swap(JobDefinition& other) noexcept {
    std::swap(name, other.name);
    std::swap(type, other.type);
    std::swap(target, other.target);
    std::swap(http_method, other.http_method);
    std::swap(http_content_type, other.http_content_type);
    std::swap(raw_body, other.raw_body);
    body_params.swap(other.body_params);
    env.swap(other.env);
    args.swap(other.args);
    std::swap(body, other.body);
}

// Clears the type as well, unlike a freshly built job, which has its type from the constructor. A
// reset value needs a type again before it is written, because to_protobuf writes the type
// unconditionally.
void JobDefinition::reset() {
    name = {};
    type = ::JQ::Job::TYPE_UNKNOWN;
    target = {};
    http_method = ::JQ::Job::METHOD_UNDEFINED;
    http_content_type = ::JQ::Job::CONTENT_TYPE_UNDEFINED;
    raw_body = {};
    body_params.reset();
    env.reset();
    args.reset();
    body = {};
}

// Null and empty text both clear the name, so getName then gives null and to_protobuf leaves the
// name out.
void JobDefinition::set_name(const zend_string* text) {
    name = {};
    if (text != nullptr && ZSTR_LEN(text) != 0)
        name = NorvString(const_cast<zend_string*>(text));
}

// Writes the part common to both job kinds. The overrides call it first and then add their own
// fields.
void JobDefinition::to_protobuf(AttrList& list) const {
    write_int(list, kType, type);
    write_norv_string(list, kName, name);
}

// Accepts attributes in any order and for either job kind. Unknown keys and values of an
// unexpected kind are skipped, so the field keeps what it had; nothing is reset beforehand.
void JobDefinition::from_protobuf(const AttrList& list) {
    for (const auto& [key, value] : list.attrs()) {
        switch (key) {
        case kName:
        case kTarget:
        case kRawBody:
            // One branch serves three keys, and the nested conditional picks the field to assign.
            // A key added to these case labels needs its own arm, or its text would land in
            // raw_body.
            if (value.has_string_value())
                (key == kName ? name : key == kTarget ? target : raw_body) = to_norv_string(value.string_value());
            break;
        case kBodyParams:
        case kEnv:
        case kArgs:
            if (value.has_json_value())
                read_table(value, key == kBodyParams ? body_params : key == kEnv ? env : args);
            break;
        case kMethod:
        case kContentType:
            if (value.has_int_value()) {
                const int64_t v = value.int_value();
                // Folds numbers outside 0 to 2 into 3 before narrowing: 1 stays 1, while 7 and -1
                // become 3. Narrowing first would turn 256 into 0, a valid value.
                const uint8_t e = v >= 0 && v <= 2 ? static_cast<uint8_t>(v) : 3;
                if (key == kMethod)
                    http_method = static_cast<::JQ::Job::HttpMethod>(e);
                else
                    http_content_type = static_cast<::JQ::Job::HttpContentType>(e);
            }
            break;
        default:
            break;
        }
    }
}

// The caller picks the type and owns the result. Any type other than HTTP or CLI gives null, so
// the result has to be tested before use.
std::unique_ptr<JobDefinition> JobDefinition::create(uint8_t type, const AttrList& list) {
    if (type == ::JQ::Job::TYPE_HTTP)
        return std::make_unique<HttpJob>(list);
    if (type == ::JQ::Job::TYPE_CLI)
        return std::make_unique<CliJob>(list);
    return nullptr;
}

// Lets create_php_obj find the PHP class from the dynamic type of a JobDefinition reference. The
// entry is valid only after job_definition_minit has set the class up.
zend_class_entry* HttpJob::get_php_obj_ce() const { return HttpClass::ce; }
zend_class_entry* CliJob::get_php_obj_ce() const { return CliClass::ce; }

// Undefined method and content type are left out rather than written as numbers. The headers
// travel in env under kEnv, the same key CliJob uses for its environment, so a reader needs the
// type to tell them apart. The body field is not written.
void HttpJob::to_protobuf(AttrList& list) const {
    JobDefinition::to_protobuf(list);
    write_norv_string(list, kTarget, target);
    if (http_method != ::JQ::Job::METHOD_UNDEFINED)
        write_int(list, kMethod, http_method);
    if (http_content_type != ::JQ::Job::CONTENT_TYPE_UNDEFINED)
        write_int(list, kContentType, http_content_type);
    write_norv_string(list, kRawBody, raw_body);
    write_table(list, kBodyParams, body_params, "body parameters");
    write_table(list, kEnv, env, "headers");
    write_table(list, kArgs, args, "query-string arguments");
}

// Writes only what a command has. Method, body and argument fields exist in the base type but are
// ignored for this kind.
void CliJob::to_protobuf(AttrList& list) const {
    JobDefinition::to_protobuf(list);
    write_norv_string(list, kTarget, target);
    write_table(list, kEnv, env, "environment");
}

// Stores the URL only after all checks, so a refused one leaves the old target in place.
void HttpJob::set_url(const zend_string* url) {
    const std::string_view text(ZSTR_VAL(url), ZSTR_LEN(url));
    // The null test has to stay first, since the last operand dereferences the pattern. FullMatch
    // needs the whole text to match: one that starts with ftp is refused.
    if (g_url_pattern == nullptr || has_control_character(text) ||
        !RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *g_url_pattern))
        fail(::JQ::Error::InvalidArgument, "Not a valid url");
    target = NorvString(const_cast<zend_string*>(url));
}

// Parses the command line only to find out whether it is well formed. The parsed form is dropped
// and the original text is stored, so getCommand returns what the script passed.
void CliJob::set_command(const zend_string* command) {
    YUtils::CmdLine line(std::string_view(ZSTR_VAL(command), ZSTR_LEN(command)));
    if (!line.success())
        fail(::JQ::Error::InvalidArgument, line.error().value_or(""));
    target = NorvString(const_cast<zend_string*>(command));
}

// Compiles once; a second call keeps the existing pattern.
void HttpJob::compile_url_pattern() {
    if (g_url_pattern == nullptr)
        g_url_pattern = new RE2("https?://.*", RE2::Quiet);
}

// Resetting the pointer makes a repeated call harmless and lets compile_url_pattern build the
// pattern anew.
void HttpJob::release_url_pattern() {
    delete g_url_pattern;
    g_url_pattern = nullptr;
}

// Creates an object of the class that belongs to the value's dynamic type, then clones the value
// into the one the new object holds. On false the clone has not happened and the caller must not
// use out as a job.
bool create_php_obj(zval& out, JobDefinition& value) {
    if (object_init_ex(&out, value.get_php_obj_ce()) != SUCCESS)
        return false;
    PhpObj<JobDefinition>::of(Z_OBJ(out))->value->clone(value);
    return true;
}

bool job_definition_minit() {
    zend_class_entry* iface = register_class_Pallix_JobQueue_JobDefinition();
    // The refusal text and the hook are in place before HTTPJob and CLIJob are registered, because
    // the engine calls the hook when a class implements the interface.
    Registry<JobDefinition>::refusal = "Pallix\\JobQueue\\JobDefinition interface can't be implemented by user classes";
    iface->interface_gets_implemented = Registry<JobDefinition>::interface_gets_implemented;
    Registry<JobDefinition>::iface = iface;
    // The interface entry has to exist by now, since registering the class links it to the
    // interface.
    HttpClass::setup(register_class_Pallix_JobQueue_HTTPJob(iface));
    register_job_definition_class(HttpClass::ce, true);
    HttpJob::compile_url_pattern();
    CliClass::setup(register_class_Pallix_JobQueue_CLIJob(iface));
    register_job_definition_class(CliClass::ce, false);
    return true;
}

void job_definition_mshutdown() { HttpJob::release_url_pattern(); }

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;
using NorvPHP::JQ::HttpClass;
using NorvPHP::JQ::CliClass;

// Only the URL is required. Without the other arguments the job is a POST with content type 0,
// which is CONTENT_TYPE_JSON.
ZEND_METHOD(Pallix_JobQueue_HTTPJob, __construct) {
    zend_string* url;
    zend_string* method = nullptr;
    zend_long content_type = 0;
    ZEND_PARSE_PARAMETERS_START(1, 3)
        Z_PARAM_STR(url)
        Z_PARAM_OPTIONAL
        Z_PARAM_STR(method)
        Z_PARAM_LONG(content_type)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(HTTPJob, __construct), [&] {
        using namespace NorvPHP::JQ;
        // Method and content type are checked before the job is touched, and set_url stores only
        // on success. A failing constructor therefore leaves no half-filled set of fields.
        const auto http_method = method != nullptr ? checked_method(method) : ::JQ::Job::POST;
        const auto type = checked_content_type(content_type);
        HttpJob& job = HttpClass::get(ZEND_THIS);
        job.set_url(url);
        job.http_method = http_method;
        job.http_content_type = type;
    });
}

// getName and setName of both job classes.
static void get_name(INTERNAL_FUNCTION_PARAMETERS) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Works on the base type, which is why both classes can forward here.
    NorvPHP::JQ::return_norv_string(return_value, NorvPHP::JQ::definition_of(ZEND_THIS).name);
}
static void set_name(INTERNAL_FUNCTION_PARAMETERS) {
    zend_string* name = nullptr;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_STR_OR_NULL(name)
    ZEND_PARSE_PARAMETERS_END();
    // Needs no guarded() because no check in it can fail. Calling setName without an argument
    // passes null and clears the name.
    NorvPHP::JQ::definition_of(ZEND_THIS).set_name(name);
    RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
}

// The engine wants one handler symbol per class and method, so these four only pass their
// parameters on.
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getName) { get_name(INTERNAL_FUNCTION_PARAM_PASSTHRU); }
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setName) { set_name(INTERNAL_FUNCTION_PARAM_PASSTHRU); }
ZEND_METHOD(Pallix_JobQueue_CLIJob, getName) { get_name(INTERNAL_FUNCTION_PARAM_PASSTHRU); }
ZEND_METHOD(Pallix_JobQueue_CLIJob, setName) { set_name(INTERNAL_FUNCTION_PARAM_PASSTHRU); }

ZEND_METHOD(Pallix_JobQueue_HTTPJob, setUrl) {
    zend_string* url;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(url)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(HTTPJob, setUrl), [&] {
        HttpClass::get(ZEND_THIS).set_url(url);
        // RETVAL sets the result without returning. It comes after the store, so the object is
        // handed back for chaining only when the URL was accepted.
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, setMethod) {
    zend_string* method;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(method)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(HTTPJob, setMethod), [&] {
        // The check runs before the assignment, so an unknown method leaves the current one
        // unchanged.
        HttpClass::get(ZEND_THIS).http_method = NorvPHP::JQ::checked_method(method);
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, setContentType) {
    zend_long type;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(type)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(HTTPJob, setContentType), [&] {
        HttpClass::get(ZEND_THIS).http_content_type = NorvPHP::JQ::checked_content_type(type);
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

// A table setter: the name parsed, the value stored as passed.
#define JQ_TABLE_SETTER(cls, method, table, check)                                  \
    ZEND_METHOD(Pallix_JobQueue_##cls, method) {                                    \
        zend_string* name;                                                          \
        zval* value;                                                                \
        ZEND_PARSE_PARAMETERS_START(2, 2)                                           \
            Z_PARAM_STR(name)                                                       \
            Z_PARAM_ZVAL(value)                                                     \
        ZEND_PARSE_PARAMETERS_END();                                                \
        guarded(JQ_WHERE(cls, method), [&] {                                        \
            NorvPHP::JQ::JobDefinition& job = NorvPHP::JQ::definition_of(ZEND_THIS); \
            check;                                                                  \
            job.table.set(std::string_view(ZSTR_VAL(name), ZSTR_LEN(name)), value); \
            RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));                                    \
        });                                                                         \
    }

// Expects a local named job at the place of use and leaves the closing semicolon to it. The method
// is tested at the time of the call.
#define JQ_NO_BODY_FOR_GET                                                          \
    if (job.http_method == JQ::Job::GET)                                            \
        NorvPHP::JQ::fail(JQ::Error::InvalidMethod, "Job does not accept body params")

// Headers share the env table with CLI environment variables, and (void)0 stands for "no check".
// addBodyParam passes two checks, which run before the store, so a refused parameter leaves the
// table as it was.
JQ_TABLE_SETTER(HTTPJob, addHeader, env, (void)0)
JQ_TABLE_SETTER(HTTPJob, addQueryStringArgument, args, (void)0)
JQ_TABLE_SETTER(HTTPJob, addBodyParam, body_params, JQ_NO_BODY_FOR_GET;
                if (job.raw_body.get() != nullptr)
                    NorvPHP::JQ::fail(JQ::Error::InvalidMethod, "setRawBody() is already called"))
JQ_TABLE_SETTER(CLIJob, setEnv, env, (void)0)

ZEND_METHOD(Pallix_JobQueue_HTTPJob, setRawBody) {
    zend_string* content;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(content)
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(HTTPJob, setRawBody), [&] {
        NorvPHP::JQ::JobDefinition& job = HttpClass::get(ZEND_THIS);
        JQ_NO_BODY_FOR_GET;
        // Raw body and body parameters exclude each other. addBodyParam makes the opposite test,
        // so whichever was used first wins.
        if (!job.body_params.empty())
            NorvPHP::JQ::fail(JQ::Error::InvalidMethod, "addBodyParam() is already called");
        job.raw_body = NorvString(content);
        RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
    });
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getUrl) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_norv_string(return_value, HttpClass::get(ZEND_THIS).target);
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getMethod) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Indexed by the method's number, so the order has to follow the enum. The min() maps 3 and
    // above to "undef", which covers out-of-range methods folded to 3 by from_protobuf.
    static const char* const names[] = {"get", "post", "put", "undef"};
    RETURN_STRING(names[std::min<int>(HttpClass::get(ZEND_THIS).http_method, 3)]);
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getContentType) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Hands out the stored number as it is, so a content type that from_protobuf found out of
    // range appears as 3.
    RETURN_LONG(HttpClass::get(ZEND_THIS).http_content_type);
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getHeaders) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Fills the return value from the table that addHeader writes to.
    HttpClass::get(ZEND_THIS).env.copy_to(return_value);
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getQueryStringArguments) {
    ZEND_PARSE_PARAMETERS_NONE();
    HttpClass::get(ZEND_THIS).args.copy_to(return_value);
}

ZEND_METHOD(Pallix_JobQueue_HTTPJob, getBody) {
    ZEND_PARSE_PARAMETERS_NONE();
    guarded(JQ_WHERE(HTTPJob, getBody), [&] {
        const NorvPHP::JQ::HttpJob& job = HttpClass::get(ZEND_THIS);
        // The order of the tests decides the answer: GET gives empty text, then a stored body is
        // returned, then a job with no body source gives null. A POST job with one body parameter
        // but no stored body reaches the failure below. RETURN macros here leave only the lambda,
        // which is enough as nothing follows guarded().
        if (job.http_method == JQ::Job::GET)
            RETURN_EMPTY_STRING();
        if (job.body.get() != nullptr)
            RETURN_STR_COPY(job.body.get());
        if (job.raw_body.get() == nullptr && job.body_params.empty())
            RETURN_NULL();
        NorvPHP::JQ::fail(JQ::Error::InvalidMethod, "Job is not queued");
    });
}

ZEND_METHOD(Pallix_JobQueue_CLIJob, __construct) {
    zend_string* command;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(command)
    ZEND_PARSE_PARAMETERS_END();
    // The command goes through the same check as any other caller of set_command, and nothing is
    // stored when it fails.
    guarded(JQ_WHERE(CLIJob, __construct), [&] { CliClass::get(ZEND_THIS).set_command(command); });
}

ZEND_METHOD(Pallix_JobQueue_CLIJob, getCommand) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_norv_string(return_value, CliClass::get(ZEND_THIS).target);
}

ZEND_METHOD(Pallix_JobQueue_CLIJob, getEnv) {
    ZEND_PARSE_PARAMETERS_NONE();
    // For this class the env table holds the variables added with setEnv.
    CliClass::get(ZEND_THIS).env.copy_to(return_value);
}
