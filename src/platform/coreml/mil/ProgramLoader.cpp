/*
 * Translates a parsed function into a LoadedFunction: a flat list of steps that read and write
 * numbered value slots. Parameters are bound first, then statements in source order, then outputs,
 * so a name can be used only after its definition. Constants and constexpr ops are evaluated
 * during loading and stored in their slots, while other ops become steps for run time. States are
 * kept apart from slots and reached by index. A last pass notes after which step each computed
 * value can be freed. Problems surface as a LoadError carrying the program label and, where known,
 * the source line.
 */
#include "platform/coreml/mil/ProgramLoader.h"

#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/ProgramPreparer.h"

#include <map>
#include <set>

namespace coreml::mil {

namespace {

bool isStateOp(const std::string& op) {
    return op == "read_state" || op == "write_state" || op == "coreml_update_state";
}

bool isConstexprOp(const std::string& op) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the name.
    return op.rfind("constexpr_", 0) == 0;
}

DeclaredType declaredType(const TypeSpec& type) {
    return DeclaredType{type.dtype, type.dims};
}

// What a constexpr_* kernel sees at load time: parameters gathered from the
// attribute block (ios16/17 spelling) and from arguments (ios18 spelling).
class LoadContext final : public OpContext {
public:
    LoadContext(std::string opType, std::string opName, std::vector<DeclaredType> outputTypes)
        : opType_(std::move(opType)), opName_(std::move(opName)), outputTypes_(std::move(outputTypes)) {}

    // A second value under the same name replaces the first. addConstexpr() sets attributes before
    // arguments, so an argument wins over an attribute of that name.
    void set(std::string param, Tensor value) { values_[std::move(param)] = std::move(value); }
    void setList(std::string param, std::vector<Tensor> values) { lists_[std::move(param)] = std::move(values); }

    const std::string& opType() const override { return opType_; }
    const std::string& opName() const override { return opName_; }
    // True for single values and for lists, but input() finds only the former and variadic() only
    // the latter, so a kernel must still ask for the right form.
    bool has(std::string_view param) const override {
        return values_.find(param) != values_.end() || lists_.find(param) != lists_.end();
    }
    const Tensor& input(std::string_view param) const override {
        auto it = values_.find(param);
        if (it == values_.end()) fail("missing argument '" + std::string(param) + "'");
        return it->second;
    }
    const std::vector<Tensor>& variadic(std::string_view param) const override {
        auto it = lists_.find(param);
        if (it == lists_.end()) fail("missing argument '" + std::string(param) + "'");
        return it->second;
    }
    const std::vector<DeclaredType>& outputTypes() const override { return outputTypes_; }

private:
    std::string opType_;
    std::string opName_;
    std::vector<DeclaredType> outputTypes_;
    // The transparent comparator std::less<> lets find() take a string_view without building a
    // std::string.
    std::map<std::string, Tensor, std::less<>> values_;
    std::map<std::string, std::vector<Tensor>, std::less<>> lists_;
};

}  // namespace

// Holds the name tables for loading one function. `slots_` and `stateIndex_` never share a name,
// `types_` has an entry for each name in `slots_`, and a slot number is an index into both
// `constants_` and `isConstant_` of the result.
class ProgramLoader::Builder {
public:
    Builder(const ProgramLoader& loader, const Function& function)
        : loader_(loader), source_(function), result_(std::make_shared<LoadedFunction>()) {}

    // The order matters. Parameters must be known before statements, and statements before
    // outputs. The preparer gets the complete function, and planReleases() comes last because it
    // stores slot and step numbers that later changes to the lists would make wrong.
    std::shared_ptr<const LoadedFunction> build() {
        LoadedFunction& f = *result_;
        f.name_ = source_.name;
        f.programLabel_ = loader_.programLabel_;
        f.opsetVersion_ = source_.opsetVersion();
        bindParameters();
        for (const Statement& statement : source_.statements) addStatement(statement);
        bindOutputs();
        if (loader_.prepare_) ProgramPreparer(f).run();
        loader_.decoder_.detach(f.constants_);
        planReleases();
        return result_;
    }

private:
    [[noreturn]] void fail(int line, const std::string& problem, LoadError::Kind kind = LoadError::Kind::program) const {
        throw LoadError(kind, loader_.programLabel_ + ":" + std::to_string(line) + ": " + problem);
    }

    // Appends to both lists together so that their indices stay equal: with five slots in use, the
    // next is number 5. A value computed at run time gets an empty Tensor as placeholder and flag
    // 0; a constant is copied in with flag 1.
    int32_t newSlot(const Tensor* constant) {
        LoadedFunction& f = *result_;
        f.constants_.push_back(constant ? *constant : Tensor());
        f.isConstant_.push_back(constant ? 1 : 0);
        return static_cast<int32_t>(f.constants_.size() - 1);
    }

    void define(const std::string& name, int32_t slot, const DeclaredType& type, int line) {
        // States and variables share one namespace, so both tables are checked. Since redefinition
        // is refused, a name means the same slot throughout the function.
        if (slots_.count(name) || stateIndex_.count(name)) fail(line, "variable '" + name + "' is defined twice");
        slots_[name] = slot;
        types_[name] = type;
    }

    void bindParameters() {
        LoadedFunction& f = *result_;
        for (const TypedName& param : source_.parameters) {
            // A state gets an index into `states_` but no slot, so it cannot be read like an
            // ordinary value. As it bypasses define(), the duplicate check is repeated here.
            if (param.type.isState()) {
                const TypeSpec& wrapped = param.type.elements.at(0);
                if (!wrapped.isFullyKnown()) fail(source_.line, "state '" + param.name + "' must have a fixed shape");
                if (!isFloat(wrapped.dtype) && !isInteger(wrapped.dtype)) fail(source_.line, "state '" + param.name + "' must hold numbers");
                if (slots_.count(param.name) || stateIndex_.count(param.name)) fail(source_.line, "parameter '" + param.name + "' is declared twice");
                stateIndex_[param.name] = f.states_.size();
                f.states_.push_back(FunctionParameter{param.name, declaredType(wrapped)});
                continue;
            }
            if (!param.type.isTensor() || param.type.dtype == DType::string) {
                fail(source_.line, "parameter '" + param.name + "' has unsupported type " + param.type.text());
            }
            // Inputs are run-time slots. `inputs_` and `inputSlots_` grow together, so position k
            // in one describes position k in the other.
            const int32_t slot = newSlot(nullptr);
            define(param.name, slot, declaredType(param.type), source_.line);
            f.inputs_.push_back(FunctionParameter{param.name, declaredType(param.type)});
            f.inputSlots_.push_back(slot);
        }
    }

    std::string describe(const Statement& s) const {
        return s.op + " '" + s.debugName() + "'";
    }

    std::vector<DeclaredType> outputTypes(const Statement& s) const {
        std::vector<DeclaredType> types;
        for (const TypedName& out : s.outputs) {
            if (!out.type.isTensor()) fail(s.line, describe(s) + ": output '" + out.name + "' has unsupported type " + out.type.text());
            types.push_back(declaredType(out.type));
        }
        return types;
    }

    void requireOutputs(const Statement& s, size_t count) const {
        if (s.outputs.size() != count) {
            fail(s.line, describe(s) + ": expected " + std::to_string(count) + " output" + (count == 1 ? "" : "s") + ", found " +
                             std::to_string(s.outputs.size()));
        }
    }

    void defineConstant(const Statement& s, size_t index, Tensor value) {
        const DeclaredType type = declaredType(s.outputs[index].type);
        // An empty text means the value agrees with the declared type. The slot is created only
        // after this check, so a rejected value never enters the constants.
        if (std::string problem = conformToDeclared(value, type); !problem.empty()) {
            fail(s.line, describe(s) + ": " + problem);
        }
        const int32_t slot = newSlot(&value);
        define(s.outputs[index].name, slot, type, s.line);
    }

    void addStatement(const Statement& s) {
        // Control flow is refused first, because steps form one straight list. Constants and state
        // ops are handled before the registry lookup since they need no kernel; constexpr ops do
        // need one, but it runs now instead of becoming a step.
        if (s.hasNestedBlocks || s.op == "cond" || s.op == "while_loop") {
            fail(s.line, "unsupported op: " + s.op, LoadError::Kind::unsupportedOp);
        }
        if (s.op == "const") return addConst(s);
        if (isStateOp(s.op)) return addStateOp(s);
        const OpKernel* kernel = loader_.registry_.find(s.op);
        if (!kernel) fail(s.line, "unsupported op: " + s.op + " ('" + s.debugName() + "')", LoadError::Kind::unsupportedOp);
        if (isConstexprOp(s.op)) return addConstexpr(s, *kernel);
        addKernel(s, *kernel);
    }

    void addConst(const Statement& s) {
        requireOutputs(s, 1);
        // The value may be an attribute or an argument; the attribute wins. An argument counts
        // only when it is a literal, not the name of another variable.
        const ValueExpr* value = s.attribute("val");
        if (!value) {
            for (const NamedBinding& arg : s.arguments) {
                if (arg.name == "val" && arg.binding.kind == Binding::Kind::value) value = &arg.binding.value;
            }
        }
        if (!value) fail(s.line, describe(s) + ": no 'val'");
        defineConstant(s, 0, loader_.decoder_.decode(*value, describe(s)));
    }

    // Finds an earlier constant by name. The result refers into `constants_`, which newSlot()
    // extends, so constantOf() hands out a copy. A state name ends as an unknown variable here,
    // since states have no slot.
    const Tensor& constantNamed(const Statement& s, const std::string& param, const Binding& binding) {
        auto it = slots_.find(binding.name);
        if (it == slots_.end()) fail(binding.line, describe(s) + ": unknown variable '" + binding.name + "'");
        if (!result_->isConstant_[it->second]) {
            fail(binding.line, describe(s) + ": argument '" + param + "' must be a constant, '" + binding.name + "' is computed at run time");
        }
        return result_->constants_[it->second];
    }

    Tensor constantOf(const Statement& s, const std::string& param, const Binding& binding) {
        if (binding.kind == Binding::Kind::value) return loader_.decoder_.decode(binding.value, describe(s) + " argument '" + param + "'");
        return constantNamed(s, param, binding);
    }

    // Runs the kernel at load time and stores its results as ordinary constants, so a later
    // constexpr op can take them as arguments and nothing is left to compute per prediction.
    void addConstexpr(const Statement& s, const OpKernel& kernel) {
        LoadContext context(s.op, s.debugName(), outputTypes(s));
        for (const NamedValue& attr : s.attributes) {
            // The op's label is not a kernel parameter; the context already receives it through
            // debugName().
            if (attr.name == "name") continue;
            context.set(attr.name, loader_.decoder_.decode(attr.value, describe(s) + " parameter '" + attr.name + "'"));
        }
        for (const NamedBinding& arg : s.arguments) {
            if (arg.binding.kind == Binding::Kind::list) {
                std::vector<Tensor> list;
                for (const Binding& item : arg.binding.items) list.push_back(constantOf(s, arg.name, item));
                context.setList(arg.name, std::move(list));
            } else {
                context.set(arg.name, constantOf(s, arg.name, arg.binding));
            }
        }
        std::vector<Tensor> results;
        try {
            results = kernel(context);
        } catch (const std::exception& error) {
            // Whatever standard exception the kernel throws is turned into a LoadError that names
            // the source line.
            fail(s.line, error.what());
        }
        // The number of results is known only after the kernel has run. Checking it here keeps the
        // index k within s.outputs in the loop below.
        requireOutputs(s, results.size());
        for (size_t k = 0; k < results.size(); ++k) defineConstant(s, k, std::move(results[k]));
    }

    // Resolves an argument to a slot. A literal gets a constant slot of its own at each use,
    // without a name. The test for states comes before the lookup so that misuse of a state gets a
    // precise message instead of "unknown variable".
    int32_t slotOf(const Statement& s, const std::string& param, const Binding& binding) {
        if (binding.kind == Binding::Kind::value) {
            Tensor value = loader_.decoder_.decode(binding.value, describe(s) + " argument '" + param + "'");
            return newSlot(&value);
        }
        if (binding.kind == Binding::Kind::list) fail(binding.line, describe(s) + ": argument '" + param + "' cannot nest lists");
        if (stateIndex_.count(binding.name)) {
            fail(binding.line, describe(s) + ": state '" + binding.name + "' can only be used by read_state, write_state and coreml_update_state");
        }
        auto it = slots_.find(binding.name);
        if (it == slots_.end()) fail(binding.line, describe(s) + ": unknown variable '" + binding.name + "'");
        return it->second;
    }

    void addKernel(const Statement& s, const OpKernel& kernel) {
        LoadedFunction::Step step;
        step.kind = LoadedFunction::StepKind::kernel;
        // The step keeps a pointer, not a copy, so the kernel found in the registry must stay
        // valid for as long as the loaded function is used.
        step.kernel = &kernel;
        step.opType = s.op;
        step.opName = s.debugName();
        step.line = s.line;
        std::set<std::string> seen;
        for (const NamedBinding& arg : s.arguments) {
            if (!seen.insert(arg.name).second) fail(s.line, describe(s) + ": argument '" + arg.name + "' is given twice");
            LoadedFunction::Argument argument;
            argument.param = arg.name;
            if (arg.binding.kind == Binding::Kind::list) {
                // The flag tells a list with one item from a plain argument, as both end up with a
                // single slot.
                argument.variadic = true;
                for (const Binding& item : arg.binding.items) argument.slots.push_back(slotOf(s, arg.name, item));
            } else {
                argument.slots.push_back(slotOf(s, arg.name, arg.binding));
            }
            step.arguments.push_back(std::move(argument));
        }
        // Outputs are defined only after the arguments are resolved, so a statement cannot read
        // its own result.
        addStep(s, std::move(step));
    }

    // Gives the step's outputs their declared types and fresh slots, then appends it.
    void addStep(const Statement& s, LoadedFunction::Step step) {
        step.outputTypes = outputTypes(s);
        for (size_t k = 0; k < s.outputs.size(); ++k) {
            // Output k has its type at outputTypes[k] and its slot at outputSlots[k]. A statement
            // without outputs, such as write_state, skips the loop and is still appended.
            const int32_t slot = newSlot(nullptr);
            define(s.outputs[k].name, slot, step.outputTypes[k], s.line);
            step.outputSlots.push_back(slot);
        }
        result_->steps_.push_back(std::move(step));
    }

    // Returns an index into `states_`, not a slot. The argument must be the name of a state
    // parameter; a literal, a list or an ordinary variable is refused.
    size_t stateArgument(const Statement& s, const char* param) {
        for (const NamedBinding& arg : s.arguments) {
            if (arg.name != param) continue;
            if (arg.binding.kind != Binding::Kind::name || !stateIndex_.count(arg.binding.name)) {
                fail(s.line, describe(s) + ": argument '" + param + "' must name a state parameter");
            }
            return stateIndex_.at(arg.binding.name);
        }
        fail(s.line, describe(s) + ": missing argument '" + std::string(param) + "'");
    }

    int32_t dataArgument(const Statement& s, const char* param) {
        for (const NamedBinding& arg : s.arguments) {
            if (arg.name == param) return slotOf(s, param, arg.binding);
        }
        fail(s.line, describe(s) + ": missing argument '" + std::string(param) + "'");
    }

    void addStateOp(const Statement& s) {
        // An ios17 function fails here even if its states were declared correctly; version 18 is
        // the first to pass.
        if (result_->opsetVersion_ < 18) {
            fail(s.line, "unsupported op: " + s.op + " (states need the ios18 opset, function '" + source_.name + "' is " +
                             source_.opset + ")", LoadError::Kind::unsupportedOp);
        }
        LoadedFunction::Step step;
        step.opType = s.op;
        step.opName = s.debugName();
        step.line = s.line;
        if (s.op == "read_state") {
            step.kind = LoadedFunction::StepKind::readState;
            requireOutputs(s, 1);
            step.stateIndex = stateArgument(s, "input");
        } else if (s.op == "write_state") {
            step.kind = LoadedFunction::StepKind::writeState;
            requireOutputs(s, 0);
            step.stateIndex = stateArgument(s, "input");
            step.dataSlot = dataArgument(s, "data");
        } else {
            // The update op names its arguments "state" and "value" where write_state uses "input"
            // and "data", and it yields one output where write_state yields none.
            step.kind = LoadedFunction::StepKind::updateState;
            requireOutputs(s, 1);
            step.stateIndex = stateArgument(s, "state");
            step.dataSlot = dataArgument(s, "value");
        }
        if (step.dataSlot >= 0) {
            // The data slot is also listed as an argument because planReleases() looks only at
            // arguments. Without it, a value last read by this step would be released after an
            // earlier one. Both ops use the name "data" here, whatever the source called it.
            step.arguments.push_back(LoadedFunction::Argument{"data", false, {step.dataSlot}});
        }
        addStep(s, std::move(step));
    }

    void bindOutputs() {
        LoadedFunction& f = *result_;
        for (const std::string& name : source_.outputs) {
            // States have no slot to return, so the check gives a clearer error than the lookup
            // would. Constants and inputs may be returned directly, and a name listed twice gives
            // two outputs sharing one slot.
            if (stateIndex_.count(name)) fail(source_.line, "function '" + source_.name + "' returns state '" + name + "'");
            auto it = slots_.find(name);
            if (it == slots_.end()) fail(source_.line, "function '" + source_.name + "' returns unknown variable '" + name + "'");
            f.outputNames_.push_back(name);
            f.outputTypes_.push_back(types_.at(name));
            f.outputSlots_.push_back(it->second);
        }
    }

    // Frees each computed value right after its last reader, keeping peak memory near the
    // largest live set rather than the sum of all intermediates.
    void planReleases() {
        // Steps are walked in order, so the last write to lastUse wins. A slot written by step 0
        // and read by steps 1 and 2 goes from 0 to 1 to 2 and is released after step 2.
        LoadedFunction& f = *result_;
        std::vector<int64_t> lastUse(f.constants_.size(), -1);
        for (size_t i = 0; i < f.steps_.size(); ++i) {
            for (const auto& arg : f.steps_[i].arguments) {
                for (int32_t slot : arg.slots) lastUse[slot] = static_cast<int64_t>(i);
            }
            for (int32_t slot : f.steps_[i].outputSlots) {
                // A result that no step reads is released right after the step that made it,
                // instead of staying until the end of the run.
                if (lastUse[slot] < 0) lastUse[slot] = static_cast<int64_t>(i);
            }
        }
        // Returned values must survive the last step, so their mark is cleared and no step
        // releases them.
        for (int32_t slot : f.outputSlots_) lastUse[slot] = -1;
        for (size_t slot = 0; slot < lastUse.size(); ++slot) {
            // Constants are left out because they belong to the loaded function, not to one run.
            // Inputs do qualify and are released after their last reader; an input no step reads
            // keeps -1 and is skipped.
            if (lastUse[slot] >= 0 && !f.isConstant_[slot]) f.steps_[lastUse[slot]].releaseAfter.push_back(static_cast<int32_t>(slot));
        }
    }

    const ProgramLoader& loader_;
    const Function& source_;
    std::shared_ptr<LoadedFunction> result_;
    std::map<std::string, int32_t> slots_;
    std::map<std::string, DeclaredType> types_;
    std::map<std::string, size_t> stateIndex_;
};

ProgramLoader::ProgramLoader(const OpRegistry& registry, LiteralDecoder& decoder, std::string programLabel, bool prepare)
    : registry_(registry), decoder_(decoder), programLabel_(std::move(programLabel)), prepare_(prepare) {}

std::shared_ptr<const LoadedFunction> ProgramLoader::load(const Function& function) {
    // A new Builder per call keeps the names and slots of one function from reaching another.
    return Builder(*this, function).build();
}

// Picks by requested name, then default name, then the only function whatever it is called, then
// "main". A name that was given but does not exist is an error, not a reason to try the next
// choice. With functions "a" and "b" and no names given, "main" is looked up and the error lists
// "a, b". The result refers into `program`, which must outlive it.
const Function& selectFunction(const Program& program, const std::string& requested, const std::string& defaultName,
                               const std::string& programLabel) {
    std::string wanted = requested;
    if (wanted.empty()) wanted = defaultName;
    if (wanted.empty() && program.functions.size() == 1) return program.functions.front();
    if (wanted.empty()) wanted = "main";
    if (const Function* f = program.function(wanted)) return *f;
    std::string available;
    for (const auto& f : program.functions) available += (available.empty() ? "" : ", ") + f.name;
    throw LoadError(LoadError::Kind::function,
                    programLabel + ": function '" + wanted + "' not found (the program has: " + available + ")");
}

}  // namespace coreml::mil
