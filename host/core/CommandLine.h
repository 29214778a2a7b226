#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// The arguments of a host command, read by the rules every command shares: options that take a value (given
	/// once, or as often as wanted), flags, and positional arguments (files, names); "--" ends the options, so that
	/// every argument after it is positional, even one that starts with '-'. Throws CommandUsageError for an
	/// unknown option, an option without its value and an option of one value given twice (naming both values).
	class CommandLine
	{
	public:
		enum class Takes
		{
			Nothing, ///< a flag
			Once,    ///< one value
			Many,    ///< a value each time it is given
		};
		struct Option
		{
			std::string name; ///< "--out"
			Takes takes;
		};
		/// An option with its value, as given.
		struct Given
		{
			std::string option;
			std::string value;
		};

		/// What the help of every command says of "--".
		static const char* const EndOfOptionsHelp;

		CommandLine(std::string command, const std::vector<Option>& options, const std::vector<std::string>& args);

		/// The options that take values, with their values, in the order given.
		const std::vector<Given>& given() const { return m_given; }
		/// Whether the flag was given.
		bool has(const std::string& flag) const;
		/// The value of an option taken once; empty when it was not given.
		std::string value(const std::string& option) const;
		/// The positional arguments in order.
		const std::vector<std::string>& positionals() const { return m_positionals; }
		/// The positional argument at `index`; empty when fewer were given.
		std::string positional(size_t index) const { return index < m_positionals.size() ? m_positionals[index] : std::string(); }
		/// CommandUsageError "<command> takes <what>, got also '<extra>'" when more than `most` positional arguments
		/// were given ("got '<extra>'" when it takes none).
		void refuseBeyond(size_t most, const std::string& what) const;

		/// `message` with, for every field it names ("field 'label'"), where the field was read from: "... (field
		/// 'label' read from --target 'a.mha')". `origins` pairs fields with the option and file they came from, as
		/// given ("--target 'a.mha'"): the user knows a field by the file.
		static std::string withFieldOrigins(std::string message, const std::vector<std::pair<std::string, std::string>>& origins);

	private:
		std::string m_command;
		std::vector<Given> m_given;
		std::vector<std::string> m_flags;
		std::vector<std::string> m_positionals;
	};
} // namespace Quorvane
