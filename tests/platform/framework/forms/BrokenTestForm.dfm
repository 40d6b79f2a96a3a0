object BrokenTestForm: TBrokenTestForm
  object Button1: TButton
    Captoin = 'OK'
  end
end
