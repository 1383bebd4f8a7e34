{ formconv: converts form files with Free Pascal's own Classes unit, so that the C++ reader and
  writer can be checked against an independent implementation of the format.
    formconv tobinary IN OUT   text -> binary (ObjectTextToBinary)
    formconv totext IN OUT     binary -> text (ObjectBinaryToText)
  Exit code 1 and the exception's message on stderr when the conversion fails. }
program formconv;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils;

var
  Input, Output: TStream;
begin
  if ParamCount <> 3 then
  begin
    WriteLn(StdErr, 'usage: formconv tobinary|totext IN OUT');
    Halt(2);
  end;
  try
    Input := TFileStream.Create(ParamStr(2), fmOpenRead);
    try
      Output := TMemoryStream.Create;
      try
        if ParamStr(1) = 'tobinary' then
          ObjectTextToBinary(Input, Output)
        else if ParamStr(1) = 'totext' then
          ObjectBinaryToText(Input, Output)
        else
          raise Exception.Create('unknown mode ' + ParamStr(1));
        TMemoryStream(Output).SaveToFile(ParamStr(3));
      finally
        Output.Free;
      end;
    finally
      Input.Free;
    end;
  except
    on E: Exception do
    begin
      WriteLn(StdErr, E.ClassName, ': ', E.Message);
      Halt(1);
    end;
  end;
end.
